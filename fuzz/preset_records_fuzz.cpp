// The preset record readers on the whole input: snapshot, interaction and key action.
//
// They parse JSON on their own (a cursor, not a tree), so what they accept must also be JSON
// to the strict reader (with repeated keys and any depth allowed: the record readers skip
// unknown values at any depth). One difference is by design: a number too large for a double
// is refused by the strict reader wherever it stands, by the record readers only where they
// keep the value, not in a value they skip.
#include "fuzz_check.h"
#include "json/strict_json.h"
#include "preset_mirror/record_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = ov::fuzz::as_text({data, size});
  auto snapshot = ov::preset_mirror::read_snapshot(text);
  auto interaction = ov::preset_mirror::read_interaction(text);
  auto action = ov::preset_mirror::read_key_action(text);
  if (snapshot.ok() || interaction.ok() || action.ok()) {
    auto json = ov::json::read_strict(
        text, {.max_depth = std::size_t{1} << 20, .refuse_duplicate_keys = false});
    FUZZ_CHECK(json.ok() || json.error().message.find("number overflow") != std::string::npos);
  }
  return 0;
}
