// The fixed tables that map phone input to the system's key codes, flag bits and media keys.
#pragma once

#include <cstdint>
#include <optional>

namespace ov::input {

// The system's virtual key code of a HID keyboard usage; none for usages that are not posted.
std::optional<std::uint16_t> key_code_for_usage(std::uint8_t usage);

// Function and numeric-pad flags that a key event of this key code carries.
std::uint64_t extra_key_flags(std::uint16_t key_code);

// Event flags of the held modifiers (bit i = usage 224 + i), with the non-coalesced bit.
std::uint64_t modifier_flags(std::uint8_t held_modifiers);

// The system's media key type of a HID consumer usage; none for usages that are not posted.
std::optional<std::int64_t> media_key_type(std::uint16_t usage);

inline constexpr std::uint64_t kNonCoalescedFlag = 0x100;

}  // namespace ov::input
