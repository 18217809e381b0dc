// Where the keys of the phone's keyboard sit on this machine's keyboard.
//
// Posted key events carry the other platform's virtual key codes, which name key positions.
// Each becomes the X key code of the same position on a PC keyboard (the evdev key codes that
// X servers use), so the layout the user selected decides the character, as it does for a
// physical keyboard. The Command keys sit where PC keyboards have their Super (Windows) keys;
// the keys that keyboard has at Print Screen, Scroll Lock, Pause and Insert are those.
#pragma once

#include <cstdint>
#include <optional>

namespace ov::x11 {

// The X key code at the position of `key_code`; none for a key code that is not posted.
std::optional<std::uint8_t> x_key_code(std::uint16_t key_code);

// The eight modifier keys in the order of their flag bits' index below: left Ctrl, Shift, Alt,
// Command, then the right ones.
inline constexpr int kModifierKeys = 8;
// The event-flag bit of each side-specific modifier (the device bits of the flags word).
inline constexpr std::uint64_t kModifierDeviceBits[kModifierKeys] = {0x1,    0x2, 0x20, 0x8,
                                                                     0x2000, 0x4, 0x40, 0x10};
// The virtual key codes of the eight modifier keys, same order.
inline constexpr std::uint16_t kModifierKeyCodes[kModifierKeys] = {59, 56, 58, 55, 62, 60, 61, 54};

// The modifier keys (bit i = kModifierKeyCodes[i]) that an event's flags say are held. A flag
// that names a modifier without its side counts as the left key.
std::uint8_t held_modifier_keys(std::uint64_t flags);

// The X key symbol of a media key type of the system-defined event (volume, brightness,
// playback); none for a type that is not posted.
std::optional<unsigned long> media_key_symbol(std::int64_t key_type);

}  // namespace ov::x11
