// The readers of what the download site sends: the manifest, the signature file inside it,
// the package address rule and version numbers. Every input goes through all of them.
#include <string>

#include "fuzz_check.h"
#include "updates/manifest.h"
#include "updates/minisign_format.h"
#include "updates/version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = ov::fuzz::as_text({data, size});
  if (auto manifest = ov::updates::read_manifest(text, "linux-x86_64", 3)) {
    const auto& version = manifest->offered.version;
    FUZZ_CHECK(ov::updates::compare_versions(version, version) == 0);
    (void)ov::updates::in_update_folder(manifest->offered.url, "https://example.test/dl/desktop/");
    (void)ov::updates::read_signature(manifest->offered.signature);
  }
  (void)ov::updates::read_signature(text);
  (void)ov::updates::read_public_key(text);
  const bool inside = ov::updates::in_update_folder(text, "https://example.test/dl/desktop/");
  FUZZ_CHECK(!inside || text.starts_with("https://example.test/dl/desktop/"));
  if (auto version = ov::updates::parse_version(text)) {
    auto again = ov::updates::parse_version(version->text);
    FUZZ_CHECK(again && ov::updates::compare_versions(*version, *again) == 0);
  }
  return 0;
}
