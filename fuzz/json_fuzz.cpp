// The strict JSON reader, in both of its modes, and the frame layer's JSON message reader.
//
// The modes must agree with each other (refusing repeated keys only ever refuses more), the
// frame reader must accept exactly what the lenient mode accepts, nothing accepted may nest
// deeper than allowed, and what was accepted must write out and read back as the same value.
#include "frame/json_message.h"
#include "fuzz_check.h"
#include "json/strict_json.h"

namespace {

using nlohmann::json;

// Nesting depth of arrays and objects.
std::size_t depth_of(const json& v) {
  std::size_t inner = 0;
  if (v.is_array() || v.is_object()) {
    for (const auto& item : v)
      inner = std::max(inner, depth_of(item));
    return inner + 1;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const std::string_view text = ov::fuzz::as_text(bytes);

  auto strict = ov::json::read_strict(text);
  auto lenient = ov::json::read_strict(text, {.max_depth = 127, .refuse_duplicate_keys = false});
  auto message = ov::parse_json_message(bytes);

  FUZZ_CHECK(message.ok() == lenient.ok());
  if (strict.ok()) {
    FUZZ_CHECK(lenient.ok());
    FUZZ_CHECK(*strict == *lenient);
  } else if (lenient.ok()) {
    FUZZ_CHECK(strict.error().fault == ov::json::JsonFault::duplicate_key);
  }
  if (!lenient.ok())
    return 0;
  FUZZ_CHECK(*message == *lenient);

  FUZZ_CHECK(depth_of(*lenient) <= 127);

  // Throws (and so fails the run) on a string that is not UTF-8.
  const std::string written = lenient->dump();
  auto reread = ov::json::read_strict(written);
  FUZZ_CHECK(reread.ok());
  FUZZ_CHECK(*reread == *lenient);
  return 0;
}
