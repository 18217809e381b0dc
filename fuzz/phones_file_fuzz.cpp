// The reader of the saved phones' text ("phones.bin" once unsealed). What it accepts must
// write out and read back as the same list.
#include "fuzz_check.h"
#include "store/phone.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto phones = ov::read_phones_file(ov::fuzz::as_text({data, size}));
  if (!phones)
    return 0;
  const std::string written = ov::write_phones_file(*phones);
  auto again = ov::read_phones_file(written);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(*again == *phones);
  FUZZ_CHECK(ov::write_phones_file(*again) == written);
  return 0;
}
