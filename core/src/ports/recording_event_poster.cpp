/*
 * Builds events in memory and turns posting into bookkeeping. A make_* call wraps a fresh
 * PostedEvent in a RecordedEvent, the caller completes it through the setters, and post then
 * copies it into the list, may move the simulated cursor and may print it through to_json. One
 * mutex guards the list, cursor, displays, call count and settings. The events themselves carry no
 * lock, so an event's setters must be finished before it is posted.
 */
#include "ports/recording_event_poster.h"

#include <algorithm>
#include <utility>

#include "common/utf8.h"

namespace ov {

namespace {

class RecordedEvent final : public SystemEvent {
 public:
  explicit RecordedEvent(PostedEvent e) : event_(std::move(e)) {}
  void set_flags(std::uint64_t flags) override { event_.flags = flags; }
  // Setting the same field again overwrites its earlier value, so the record holds the last one.
  void set_integer_field(std::uint32_t field, std::int64_t value) override {
    event_.fields[field] = value;
  }
  // Copies the characters, so the caller's buffer need not outlive this call.
  void set_unicode_string(std::u16string_view text) override { event_.text = std::u16string(text); }
  void set_type(std::uint32_t type) override { event_.type = type; }
  const PostedEvent& event() const { return event_; }

 private:
  PostedEvent event_;
};

const char* kind_name(PostedKind kind) {
  switch (kind) {
    case PostedKind::key:
      return "key";
    case PostedKind::mouse:
      return "mouse";
    case PostedKind::scroll:
      return "scroll";
    case PostedKind::media:
      return "media";
  }
  // Reached only by a value outside the enumerators; it gives the function a result on every path.
  return "key";
}

// The mouse types lie in two separate number ranges, both ends included, so a single range check
// would let in the types between them.
bool is_mouse_type(std::uint32_t type) {
  return (type >= event_type::kLeftMouseDown && type <= event_type::kRightMouseDragged) ||
         (type >= event_type::kOtherMouseDown && type <= event_type::kOtherMouseDragged);
}

}  // namespace

std::optional<std::int64_t> PostedEvent::field(std::uint32_t number) const {
  auto it = fields.find(number);
  if (it == fields.end())
    return std::nullopt;
  return it->second;
}

std::string PostedEvent::text_utf8() const {
  std::string out;
  if (!text)
    return out;
  for (char32_t c : decode_utf16(*text))
    append_utf8(out, c);
  return out;
}

// The kind decides which members are written, so a reader must look at "kind" before expecting "x"
// or "key_code". Type and flags are written for every kind.
nlohmann::json to_json(const PostedEvent& e) {
  nlohmann::json j;
  j["kind"] = kind_name(e.kind);
  j["type"] = e.type;
  switch (e.kind) {
    case PostedKind::key:
      j["key_code"] = e.key_code;
      // Text that was set but is empty still gives "text": "", while text never set leaves the key
      // out.
      if (e.text)
        j["text"] = e.text_utf8();
      break;
    case PostedKind::mouse:
      j["x"] = e.location.x;
      j["y"] = e.location.y;
      j["button"] = e.button;
      break;
    case PostedKind::scroll:
      j["units"] = "line";
      j["wheel1"] = e.wheel1;
      j["wheel2"] = e.wheel2;
      j["wheel3"] = e.wheel3;
      break;
    case PostedKind::media:
      if (e.media) {
        j["subtype"] = e.media->subtype;
        j["data1"] = e.media->data1;
        j["data2"] = e.media->data2;
      }
      break;
  }
  j["flags"] = e.flags;
  if (!e.fields.empty()) {
    nlohmann::json fields = nlohmann::json::object();
    // JSON object keys must be strings, so field 42 is written under "42".
    for (const auto& [number, value] : e.fields)
      fields[std::to_string(number)] = value;
    j["fields"] = std::move(fields);
  }
  return j;
}

RecordingEventPoster::RecordingEventPoster()
    : cursor_(Point{960, 540}), displays_(std::vector<DisplayBounds>{{0, 0, 1920, 1080}}) {}

// The caller must already hold mutex_, which is not recursive. Counting comes before the lookup,
// so the first call is number 1, and a failed call uses up its number too. All four make_* methods
// share this count.
bool RecordingEventPoster::next_make_fails() {
  ++make_calls_;
  return failing_makes_.count(make_calls_) != 0;
}

std::unique_ptr<SystemEvent> RecordingEventPoster::make_key_event(std::uint16_t key_code,
                                                                  bool key_down) {
  std::lock_guard lock(mutex_);
  if (next_make_fails())
    return nullptr;
  PostedEvent e;
  e.kind = PostedKind::key;
  e.type = key_down ? event_type::kKeyDown : event_type::kKeyUp;
  e.key_code = key_code;
  return std::make_unique<RecordedEvent>(std::move(e));
}

std::unique_ptr<SystemEvent> RecordingEventPoster::make_mouse_event(std::uint32_t type, Point at,
                                                                    std::uint32_t button) {
  std::lock_guard lock(mutex_);
  if (next_make_fails())
    return nullptr;
  PostedEvent e;
  e.kind = PostedKind::mouse;
  e.type = type;
  e.location = at;
  e.button = button;
  return std::make_unique<RecordedEvent>(std::move(e));
}

std::unique_ptr<SystemEvent> RecordingEventPoster::make_line_scroll_event(std::int32_t wheel1,
                                                                          std::int32_t wheel2,
                                                                          std::int32_t wheel3) {
  std::lock_guard lock(mutex_);
  if (next_make_fails())
    return nullptr;
  PostedEvent e;
  e.kind = PostedKind::scroll;
  e.type = event_type::kScrollWheel;
  e.wheel1 = wheel1;
  e.wheel2 = wheel2;
  e.wheel3 = wheel3;
  return std::make_unique<RecordedEvent>(std::move(e));
}

std::unique_ptr<SystemEvent> RecordingEventPoster::make_media_key_event(const MediaKeyEvent& m) {
  std::lock_guard lock(mutex_);
  if (next_make_fails())
    return nullptr;
  PostedEvent e;
  e.kind = PostedKind::media;
  e.type = event_type::kSystemDefined;
  // These flags are only a start: a later set_flags replaces them rather than adding to them.
  e.flags = m.modifier_flags;
  e.location = m.location;
  e.media = m;
  return std::make_unique<RecordedEvent>(std::move(e));
}

void RecordingEventPoster::post(SystemEvent& event) {
  // Only events made by this poster reach here.
  const PostedEvent& e = static_cast<RecordedEvent&>(event).event();
  std::lock_guard lock(mutex_);
  // The kind is checked as well as the type because media events also carry a location, which must
  // not move the cursor.
  if (follow_ && e.kind == PostedKind::mouse && is_mouse_type(e.type))
    cursor_ = e.location;
  // Stores a copy, so changing or destroying the event afterwards leaves the record as it was, and
  // posting it twice gives two records.
  posted_.push_back(e);
  if (json_out_) {
    // The lock is still held while writing, so lines from different threads do not mix and follow
    // the order of posted_. An indent of -1 keeps the JSON on one line, and the replace handler
    // substitutes invalid UTF-8 where dump would otherwise throw.
    nlohmann::json line = {{"posted", to_json(e)}};
    *json_out_ << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    json_out_->flush();
  }
}

std::optional<Point> RecordingEventPoster::cursor_position() {
  std::lock_guard lock(mutex_);
  return cursor_;
}

std::optional<std::vector<DisplayBounds>> RecordingEventPoster::active_displays(
    std::size_t max_displays) {
  std::lock_guard lock(mutex_);
  if (!displays_)
    return std::nullopt;
  std::vector<DisplayBounds> out = *displays_;
  // Keeps the first displays of the list: with three set and a maximum of two, the third is
  // dropped. A maximum of 0 gives an empty list, which differs from none.
  if (out.size() > max_displays)
    out.resize(max_displays);
  return out;
}

void RecordingEventPoster::set_cursor(std::optional<Point> at) {
  std::lock_guard lock(mutex_);
  cursor_ = at;
}

void RecordingEventPoster::set_displays(std::optional<std::vector<DisplayBounds>> displays) {
  std::lock_guard lock(mutex_);
  displays_ = std::move(displays);
}

// Numbers add up over several calls. A number already passed has no effect, because the count
// never goes back.
void RecordingEventPoster::fail_make(std::size_t n) {
  std::lock_guard lock(mutex_);
  failing_makes_.insert(n);
}

void RecordingEventPoster::set_cursor_follows_mouse_events(bool follow) {
  std::lock_guard lock(mutex_);
  follow_ = follow;
}

void RecordingEventPoster::write_json_lines(std::ostream* out) {
  std::lock_guard lock(mutex_);
  json_out_ = out;
}

// Returns a copy, so the caller can go through it without the lock while other threads keep
// posting.
std::vector<PostedEvent> RecordingEventPoster::posted() const {
  std::lock_guard lock(mutex_);
  return posted_;
}

std::size_t RecordingEventPoster::make_calls() const {
  std::lock_guard lock(mutex_);
  return make_calls_;
}

// Leaves make_calls_ alone, so numbers given to fail_make still count from construction.
void RecordingEventPoster::clear_posted() {
  std::lock_guard lock(mutex_);
  posted_.clear();
}

}  // namespace ov
