// An event poster that keeps every posted event as a plain record.
//
// It posts nothing: the tests read what it kept, and a machine with no way to post (no
// display, or posting refused) runs on it. It can also print each posted event as one JSON
// line ({"posted":{...}}), so that a run of the link host shows which events a phone caused.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ports/event_poster.h"

namespace ov {

enum class PostedKind { key, mouse, scroll, media };

struct PostedEvent {
  PostedKind kind = PostedKind::key;
  std::uint32_t type = 0;
  std::uint16_t key_code = 0;  // key events
  std::uint64_t flags = 0;     // as set by set_flags; media events: their modifier flags
  std::map<std::uint32_t, std::int64_t> fields;     // integer fields that were set
  std::optional<std::u16string> text;               // typed text of a key event
  Point location;                                   // mouse events
  std::uint32_t button = 0;                         // mouse events
  std::int32_t wheel1 = 0, wheel2 = 0, wheel3 = 0;  // scroll events, in lines
  std::optional<MediaKeyEvent> media;               // media events

  // The value of an integer field, none when it was never set.
  std::optional<std::int64_t> field(std::uint32_t number) const;
  // The typed text as UTF-8 (empty when none).
  std::string text_utf8() const;
};

nlohmann::json to_json(const PostedEvent& event);

class RecordingEventPoster final : public EventPoster {
 public:
  // Starts with one 1920 x 1080 display at (0, 0) and the cursor at its centre.
  RecordingEventPoster();

  std::unique_ptr<SystemEvent> make_key_event(std::uint16_t key_code, bool key_down) override;
  std::unique_ptr<SystemEvent> make_mouse_event(std::uint32_t type, Point at,
                                                std::uint32_t button) override;
  std::unique_ptr<SystemEvent> make_line_scroll_event(std::int32_t wheel1, std::int32_t wheel2,
                                                      std::int32_t wheel3) override;
  std::unique_ptr<SystemEvent> make_media_key_event(const MediaKeyEvent& event) override;
  void post(SystemEvent& event) override;
  std::optional<Point> cursor_position() override;
  std::optional<std::vector<DisplayBounds>> active_displays(std::size_t max_displays) override;

  // none: the cursor position cannot be read.
  void set_cursor(std::optional<Point> at);
  // none: the display query fails.
  void set_displays(std::optional<std::vector<DisplayBounds>> displays);
  // The n-th make_* call (counted from 1 since construction) returns nullptr.
  void fail_make(std::size_t n);
  // Whether a posted mouse event puts the cursor at its location, as the system does (on by
  // default).
  void set_cursor_follows_mouse_events(bool follow);
  // Writes {"posted":{...}} and a line feed for every posted event, flushed at once; nullptr
  // stops it. The stream must outlive the poster or be unset first.
  void write_json_lines(std::ostream* out);

  std::vector<PostedEvent> posted() const;
  std::size_t make_calls() const;
  void clear_posted();

 private:
  bool next_make_fails();

  mutable std::mutex mutex_;
  std::vector<PostedEvent> posted_;
  std::optional<Point> cursor_;
  std::optional<std::vector<DisplayBounds>> displays_;
  std::set<std::size_t> failing_makes_;
  std::size_t make_calls_ = 0;
  bool follow_ = true;
  std::ostream* json_out_ = nullptr;
};

}  // namespace ov
