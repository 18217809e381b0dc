#include "preset_mirror/watch_state.h"

#include <nlohmann/json.hpp>

namespace ov::preset_mirror {

WatchState watch_for_session(const WatchRequest& request, std::string_view phone_id,
                             const WatchState& current) {
  WatchState next;
  next.watching = request.phone_id.has_value() && *request.phone_id == phone_id;
  if (next.watching) {
    if (request.preview_only) {
      next.preview_id = request.preset_id;
    } else {
      next.preset_id = request.preset_id;
    }
    next.dark = request.dark;
  }
  next.generation = current.generation;
  if (compare_watch(current, next) == WatchChange::new_generation) {
    next.generation = current.generation + 1;  // unsigned: wraps to 0 after 4294967295
  }
  return next;
}

WatchChange compare_watch(const WatchState& current, const WatchState& next) {
  if (current.watching != next.watching || current.preset_id != next.preset_id ||
      current.preview_id != next.preview_id) {
    return WatchChange::new_generation;
  }
  if (current.dark != next.dark)
    return WatchChange::dark_only;
  return WatchChange::none;
}

std::string watch_message(const WatchState& watch) {
  using nlohmann::json;
  json inner = json::object();
  inner["dark"] = watch.dark ? json(*watch.dark) : json(nullptr);
  inner["generation"] = watch.generation;
  inner["preset_id"] = watch.preset_id ? json(*watch.preset_id) : json(nullptr);
  if (watch.preview_id)
    inner["preview_id"] = *watch.preview_id;
  inner["watching"] = watch.watching;
  json message = json::object();
  message["watch"] = std::move(inner);
  // nlohmann keeps object keys sorted and writes compactly. The ids came through the page's
  // JSON and are valid UTF-8; replacing bad bytes only keeps the writer from throwing.
  return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace ov::preset_mirror
