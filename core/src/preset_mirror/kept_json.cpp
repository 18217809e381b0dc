#include "preset_mirror/kept_json.h"

#include "preset_mirror/json_cursor.h"

namespace ov::preset_mirror {

nlohmann::json KeptJson::tree() const {
  nlohmann::json out;
  JsonCursor cursor(text_);
  // The text was checked as a part of its snapshot, at least one level deeper than here.
  if (!cursor.read_value(1, out))
    return nullptr;
  return out;
}

}  // namespace ov::preset_mirror
