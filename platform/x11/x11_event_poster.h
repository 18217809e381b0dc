// Posting input events to an X server through XTest, so that they act like a real keyboard and
// mouse on this machine.
//
// Keys go to the X key code at the same position (key_positions.h), so the selected layout
// decides the character. The modifier flags of each posted event are kept in step with the
// modifier keys this poster holds down: before an event is posted, the modifier keys its flags
// name are pressed and those they no longer name are released. Typed text goes character by
// character: with the key (and Shift) that types it in the current layout, else with a spare
// key code bound to its symbol (spare_keys.h). A spare code keeps its symbol for a grace
// period after its last key event, so a text needing more than the free codes is taken in
// parts (text_room), each after the codes it needs have come of age. Mouse events move the pointer to their absolute
// position first; scroll lines are presses of the wheel buttons 4 and 5 (vertical) and 6 and
// 7 (horizontal); media keys are the XF86 audio and brightness keys.
//
// A move needs the pointer's position and the displays, and asking the server for either is a
// round trip that would cost a move as much again as the posting itself. So the poster keeps
// both: the displays as last read, read again when RandR says they changed or once their
// reading is older than kFreshFor (a monitor defined by hand sends no event); the pointer where
// the poster's last move put it, for kFreshFor after that move. That is no longer than the
// injector's own window after a move (100 ms), in which the injector trusts the target of its
// last move over any position it is told, so a move after a pause, or after a click, always
// starts from where the server says the pointer is (the real mouse or another client may have
// moved it). Nor does a move in a stream of moves read the socket before it is posted: the flush
// that ended the move before it read what the server had sent (RandR's changes among it), and
// a change that arrives in between counts from the next move on.
//
// Threads: only the input thread calls the poster once it is made; its connection is that
// thread's (x11_connection.h). Whatever it still holds is released when it is destroyed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include "events/plain_event.h"
#include "ports/event_poster.h"
#include "x11/spare_keys.h"
#include "x11/x11_connection.h"

namespace ov::x11 {

class X11EventPoster final : public EventPoster {
 public:
  static constexpr std::chrono::milliseconds kFreshFor{100};

  explicit X11EventPoster(Connection connection,
                          SteadyClock clock = [] { return std::chrono::steady_clock::now(); });
  ~X11EventPoster() override;
  X11EventPoster(const X11EventPoster&) = delete;
  X11EventPoster& operator=(const X11EventPoster&) = delete;

  std::unique_ptr<SystemEvent> make_key_event(std::uint16_t key_code, bool key_down) override;
  std::unique_ptr<SystemEvent> make_mouse_event(std::uint32_t type, Point at,
                                                std::uint32_t button) override;
  std::unique_ptr<SystemEvent> make_line_scroll_event(std::int32_t wheel1, std::int32_t wheel2,
                                                      std::int32_t wheel3) override;
  std::unique_ptr<SystemEvent> make_media_key_event(const MediaKeyEvent& event) override;
  void post(SystemEvent& event) override;
  // As much of `text` as the layout and the spare key codes can type now, their bindings made;
  // none while every spare code the text needs is young (see spare_keys.h).
  TextRoom text_room(std::u16string_view text) override;
  // Where the poster's last move put the pointer while that is fresh, else where the server
  // says it is.
  std::optional<Point> cursor_position() override;
  // The monitors the X server reports through RandR, the primary one first; the whole screen
  // when it reports none.
  std::optional<std::vector<DisplayBounds>> active_displays(std::size_t max_displays) override;

  // Releases every key and button this poster holds and restores every spare key code.
  void release_all();
  const SpareKeys& spare_keys() const { return spare_; }

  // A key that types a character: its code, pressed with Shift or without.
  struct LayoutKey {
    std::uint8_t code = 0;
    bool shift = false;
  };

 private:
  using Event = PlainEvent;
  // The keys that type a text, planned by text_room and typed by the next text event.
  struct TextPlan {
    std::u16string text;
    std::vector<LayoutKey> keys;
    std::vector<std::uint8_t> spare;  // the lent codes among them
  };
  void plan_text(std::u16string_view text);
  void sync_modifiers(std::uint64_t flags);
  void post_key(const Event& e);
  void post_mouse(const Event& e);
  void post_scroll(const Event& e);
  void post_media(const Event& e);
  void type_text(std::u16string_view text);
  void press_key(std::uint8_t code, bool down);
  void press_button(unsigned button, bool down);
  void tap_symbol_key(std::uint8_t code, bool shift);
  void drain_events(bool read_socket);
  bool fresh(std::chrono::steady_clock::time_point read_at) const;
  std::vector<DisplayBounds> read_displays();

  Connection connection_;
  SpareKeys spare_;
  std::uint8_t held_modifiers_ = 0;  // bit i: kModifierKeyCodes[i] is down
  std::set<std::uint8_t> held_keys_;
  std::set<unsigned> held_buttons_;
  std::map<unsigned long, std::uint8_t> media_codes_;  // held media key symbol: its key code
  std::optional<TextPlan> plan_;
  SteadyClock clock_;
  int randr_events_ = -1;  // RandR's first event number; -1 without RandR
  bool socket_read_ = false;  // the socket was read since the last post
  // The end of the last post, when no query came after it.
  std::optional<std::chrono::steady_clock::time_point> flushed_at_;
  std::optional<Point> pointer_;
  std::chrono::steady_clock::time_point pointer_moved_at_;
  std::optional<std::vector<DisplayBounds>> displays_;
  std::chrono::steady_clock::time_point displays_read_at_;
};

}  // namespace ov::x11
