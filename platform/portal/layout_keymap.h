// Which keys type a character in a keyboard layout: the layout's XKB keymap, compiled with
// libxkbcommon from its id ("us", "de(nodeadkeys)"), as the compositor compiles its own.
//
// The RemoteDesktop portal takes key codes only, so a character is typed by its key and the
// modifiers of its level (Shift, AltGr, both); a character that no key of the layout types at
// such a level has no keys here.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov::portal {

// A key to tap (evdev code) with the modifier keys to hold around it, in pressing order.
struct KeyStroke {
  std::int32_t key = 0;
  std::vector<std::int32_t> modifiers;
  friend bool operator==(const KeyStroke&, const KeyStroke&) = default;
};

// "de(nodeadkeys)" (or GNOME's "de+nodeadkeys") is the layout "de" with the variant
// "nodeadkeys".
struct LayoutName {
  std::string layout;
  std::string variant;
};
LayoutName split_layout_id(std::string_view id);

class LayoutKeymap {
 public:
  // None when the id names no layout xkbcommon knows.
  static std::unique_ptr<LayoutKeymap> compile(std::string_view layout_id);
  ~LayoutKeymap();
  LayoutKeymap(const LayoutKeymap&) = delete;
  LayoutKeymap& operator=(const LayoutKeymap&) = delete;

  const std::string& layout_id() const { return id_; }
  // The key that types `c` with the fewest modifiers; none when no key does.
  std::optional<KeyStroke> find(char32_t c) const;

 private:
  struct Impl;
  explicit LayoutKeymap(std::string id, std::unique_ptr<Impl> impl);
  std::string id_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ov::portal
