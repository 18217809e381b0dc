// Saves the phones over and over until it is killed: the other side of the kill test.
//
//   store_save_loop <folder> <key as 64 hex digits>
//
// Loads "phones.bin" from the folder, takes k from it (saved_list(k) was the last list written),
// then writes lists k + 1, k + 2, ... and prints each k on its own line once its save returned.
#include <cstdio>
#include <memory>

#include "common/hex.h"
#include "saved_lists.h"
#include "store/phone_store.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: store_save_loop <folder> <key hex>\n");
    return 2;
  }
  const auto key = ov::from_hex(argv[2]);
  if (!key || key->size() != 32) {
    std::fprintf(stderr, "the key must be 64 hex digits\n");
    return 2;
  }
  auto store = ov::PhoneStore::load(argv[1], std::make_unique<ov::FixedKeySealer>(*key));
  if (!store || store->phones().empty()) {
    std::fprintf(stderr, "no saved list to start from\n");
    return 1;
  }
  std::uint64_t k = store->phones().front().last_seen;
  for (;;) {
    ++k;
    ov::PhoneStore next(argv[1], std::make_unique<ov::FixedKeySealer>(*key),
                        ov::store_fault::saved_list(k));
    if (auto saved = next.save_phones(); !saved) {
      std::fprintf(stderr, "save %llu failed: %s\n", static_cast<unsigned long long>(k),
                   saved.error().text.c_str());
      return 1;
    }
    std::printf("%llu\n", static_cast<unsigned long long>(k));
    std::fflush(stdout);
  }
}
