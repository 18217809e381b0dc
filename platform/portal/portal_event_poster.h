// Posting the program's events through the RemoteDesktop portal (remote_desktop.h).
//
// Keys go to the evdev key at the same position, so the desktop's layout decides the
// character, as for a physical keyboard; the modifier keys are kept in step with each event's
// flags, as the X11 poster does. The portal moves the pointer only relatively (absolute
// positions need a screen-cast stream), so the poster keeps a cursor of its own, moved by
// every mouse event, and posts the difference; it reports no displays, so the injector never
// clamps a move (the compositor keeps the real pointer on its screens). Scroll lines become
// discrete wheel steps, which GNOME and KDE read alike. Media keys are the evdev media keys.
//
// Typed text goes character by character to the key and level (Shift, AltGr) that type it in
// the current layout's keymap (layout_keymap.h; the layout's id comes from an injected
// function). A character the layout cannot type is entered by its code point with
// Ctrl+Shift+U where the desktop's input method takes that (GTK and IBus, on GNOME), and is
// reported as entered by code; elsewhere it is reported as not typed. take_text_shortfall()
// hands both over.
//
// Threads: only the input thread calls the poster.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "events/plain_event.h"
#include "portal/evdev_codes.h"
#include "portal/input_sink.h"
#include "portal/layout_keymap.h"
#include "ports/event_poster.h"

namespace ov::portal {

struct PosterOptions {
  Desktop desktop = Desktop::other;
  // The current keyboard layout's id ("us", "de(nodeadkeys)"); empty or unknown counts as "us".
  std::function<std::string()> current_layout;
  // Characters outside the layout go in by Ctrl+Shift+U and their code point.
  bool unicode_entry = false;
};

class PortalEventPoster final : public EventPoster {
 public:
  PortalEventPoster(InputSink& sink, PosterOptions options);
  ~PortalEventPoster() override;

  std::unique_ptr<SystemEvent> make_key_event(std::uint16_t key_code, bool key_down) override;
  std::unique_ptr<SystemEvent> make_mouse_event(std::uint32_t type, Point at,
                                                std::uint32_t button) override;
  std::unique_ptr<SystemEvent> make_line_scroll_event(std::int32_t wheel1, std::int32_t wheel2,
                                                      std::int32_t wheel3) override;
  std::unique_ptr<SystemEvent> make_media_key_event(const MediaKeyEvent& event) override;
  void post(SystemEvent& event) override;
  std::optional<Point> cursor_position() override { return cursor_; }
  // None: the portal does not tell where the screens are.
  std::optional<std::vector<DisplayBounds>> active_displays(std::size_t) override {
    return std::nullopt;
  }
  TextShortfall take_text_shortfall() override;

  // Releases every key and button this poster holds.
  void release_all();

 private:
  void sync_modifiers(std::uint64_t flags);
  void press_key(std::int32_t code, bool down);
  void press_button(std::int32_t code, bool down);
  void type_text(std::u16string_view text);
  bool type_by_code(char32_t c, const LayoutKeymap& keymap);
  void tap(const KeyStroke& stroke);
  const LayoutKeymap* keymap();

  InputSink& sink_;
  PosterOptions options_;
  Point cursor_;
  std::uint8_t held_modifiers_ = 0;  // bit i: kModifierKeyCodes[i] is down
  std::set<std::int32_t> held_keys_;
  std::set<std::int32_t> held_buttons_;
  std::map<std::int64_t, std::int32_t> media_keys_;  // held media key type: its evdev key
  std::unique_ptr<LayoutKeymap> keymap_;
  TextShortfall shortfall_;
};

}  // namespace ov::portal
