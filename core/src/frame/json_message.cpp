#include "frame/json_message.h"

#include <string_view>

#include "json/strict_json.h"

namespace ov {

Result<nlohmann::json> parse_json_message(std::span<const std::uint8_t> payload) {
  std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
  // Repeated keys are left to the JSON rule that the last one counts: the frame format does not
  // refuse them, and the phone's own writer never repeats a key.
  auto value = json::read_strict(text, {.max_depth = 127, .refuse_duplicate_keys = false});
  if (!value)
    return fail("protocol");
  return std::move(value).value();
}

}  // namespace ov
