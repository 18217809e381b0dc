// The preset watch: which phone, which preset and which appearance the settings window shows.
//
// Each phone session with a mirror has its own WatchState. The phone sends its editor state only
// while its session is watching, and answers with the watch generation, so that messages meant
// for an earlier watch can be told apart and dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ov::preset_mirror {

struct WatchState {
  std::optional<std::string> preset_id;   // the preset being edited
  std::optional<std::string> preview_id;  // the preset being previewed; never both set
  // Raised by one (wrapping) whenever watching or either id changes; not for dark alone.
  std::uint32_t generation = 0;
  bool watching = false;
  std::optional<bool> dark;  // the desktop's appearance; only ever set while watching
  friend bool operator==(const WatchState&, const WatchState&) = default;
};

// What the settings window asked for last. The server keeps it so that a phone that reconnects
// while it is watched gets the watch again in its new session.
struct WatchRequest {
  std::optional<std::string> phone_id;   // none: no session is watched
  std::optional<std::string> preset_id;  // an empty id counts as given
  std::optional<bool> dark;
  bool preview_only = false;
  friend bool operator==(const WatchRequest&, const WatchRequest&) = default;
};

enum class WatchChange {
  none,            // the session already watches exactly this
  dark_only,       // same generation; the phone is told the new appearance
  new_generation,  // the watched preset or the watching changed
};

// The WatchState that `request` gives the session of `phone_id`, whose watch is now `current`:
// the generation is raised when watching or an id differs, kept otherwise.
WatchState watch_for_session(const WatchRequest& request, std::string_view phone_id,
                             const WatchState& current);

WatchChange compare_watch(const WatchState& current, const WatchState& next);

// The payload of the watch message to the phone (frame 76, no header), keys sorted, no spaces:
// {"watch":{"dark":null,"generation":1,"preset_id":"P","watching":true}}; "preview_id" appears
// only when set.
std::string watch_message(const WatchState& watch);

}  // namespace ov::preset_mirror
