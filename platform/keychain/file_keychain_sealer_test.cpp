// The store key kept in the file keychain: what a program sees when it starts beside another,
// and what it says of a file it cannot open.
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "keychain/file_keychain.h"
#include "store/key_sealer.h"
#include "store/sealed_file.h"

namespace ov {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

// Two programs starting at once on the file keychain end up with one key: each can open what
// the other sealed.
TEST(KeychainSealerOnFiles, TwoStartsAgreeOnOneKey) {
  std::string pattern = (fs::temp_directory_path() / "ov-sealer-XXXXXX").string();
  const fs::path folder = fs::path(::mkdtemp(pattern.data())) / "keychain";
  for (int round = 0; round < 20; ++round) {
    fs::remove_all(folder);
    KeychainSealer a(std::make_shared<keychain::FileKeychain>(folder));
    KeychainSealer b(std::make_shared<keychain::FileKeychain>(folder));
    Result<std::vector<std::uint8_t>> from_a = fail("not run"), from_b = fail("not run");
    std::thread ta([&] { from_a = a.seal(bytes("a")); });
    std::thread tb([&] { from_b = b.seal(bytes("b")); });
    ta.join();
    tb.join();
    ASSERT_TRUE(from_a.ok()) << from_a.error().text;
    ASSERT_TRUE(from_b.ok()) << from_b.error().text;
    ASSERT_EQ(*b.unseal(*from_a), bytes("a"));
    ASSERT_EQ(*a.unseal(*from_b), bytes("b"));
  }
  fs::remove_all(folder.parent_path());
}

// A file sealed under another key names the folder the keychain was given, wherever that is
// ("orvanel-linkhost --keychain DIR"), and which file it is; a key that cannot be had is told
// as the keychain tells it, without blaming the file.
TEST(KeychainSealerOnFiles, ARefusedFileNamesItselfAndTheKeychainsFolder) {
  std::string pattern = (fs::temp_directory_path() / "ov-sealer-XXXXXX").string();
  const fs::path root = ::mkdtemp(pattern.data());
  const fs::path folder = root / "keys";
  KeychainSealer sealer(std::make_shared<keychain::FileKeychain>(folder));
  ASSERT_TRUE(sealer.seal(bytes("mine")).ok());  // makes the key
  ASSERT_TRUE(write_file_whole(root / "phones.bin", *FixedKeySealer().seal(bytes("theirs"))).ok());
  auto read = read_sealed_file(sealer, root / "phones.bin");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().text, "phones.bin cannot be opened with this computer's store key (kept in " +
                                   folder.string() + "): it is damaged or was sealed with another key");

  KeychainSealer keyless(std::make_shared<keychain::FileKeychain>(root / "empty"));
  auto unread = read_sealed_file(keyless, root / "phones.bin");
  ASSERT_FALSE(unread.ok());
  EXPECT_EQ(unread.error().text, keychain::describe_status(keychain::status_item_not_found));
  fs::remove_all(root);
}

}  // namespace
}  // namespace ov
