// Frames on a phone connection: one type byte, a two-byte big-endian payload length and the
// payload (0 to 65535 bytes), back to back inside the TLS byte stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <system_error>
#include <type_traits>
#include <vector>

#include "tls/tls_stream.h"

namespace ov {

inline constexpr std::size_t frame_header_size = 3;
inline constexpr std::size_t max_frame_payload = 65535;

// A received frame; the payload belongs to the receiver.
struct Frame {
  std::uint8_t type = 0;
  std::vector<std::uint8_t> payload;

  friend bool operator==(const Frame&, const Frame&) = default;
};

// Frame types (P: phone to desktop, D: desktop to phone). Types not listed are not used; what a
// reader does with one is up to the code that reads at that point.
namespace frame_type {
inline constexpr std::uint8_t hello = 1;              // P
inline constexpr std::uint8_t hello_reply = 2;        // D
inline constexpr std::uint8_t proof = 3;              // P, proof of a saved phone
inline constexpr std::uint8_t welcome = 5;            // D
inline constexpr std::uint8_t refusal = 6;            // D, refusal or error code
inline constexpr std::uint8_t qr_proof = 7;           // P, QR pairing proof
inline constexpr std::uint8_t code_commitment = 8;    // P, code pairing commitment
inline constexpr std::uint8_t desktop_nonce = 9;      // D
inline constexpr std::uint8_t phone_nonce = 10;       // P, phone nonce reveal
inline constexpr std::uint8_t token = 11;             // D, token after a new pairing
inline constexpr std::uint8_t hid_report = 17;        // P
inline constexpr std::uint8_t text = 19;              // P, typed text
inline constexpr std::uint8_t motion_key = 20;        // D, motion channel key
inline constexpr std::uint8_t motion_sample = 21;     // P, one motion sample
inline constexpr std::uint8_t ping = 32;              // P
inline constexpr std::uint8_t pong = 33;              // D
inline constexpr std::uint8_t goodbye = 48;           // P and D
inline constexpr std::uint8_t layouts = 67;           // D, keyboard layouts
inline constexpr std::uint8_t select_layout = 68;     // P
inline constexpr std::uint8_t bt_report = 69;         // P, Bluetooth facts of the phone
inline constexpr std::uint8_t phone_value = 70;       // D, per-phone value
inline constexpr std::uint8_t app_text_set = 71;      // D
inline constexpr std::uint8_t app_text_cleared = 72;  // D
inline constexpr std::uint8_t bt_wake = 73;           // P, Bluetooth wake
inline constexpr std::uint8_t caps_changed = 74;      // D, capabilities changed
inline constexpr std::uint8_t link_probe = 75;        // P and D
inline constexpr std::uint8_t preset = 76;            // P and D, preset mirror message
inline constexpr std::uint8_t text_shortfall = 77;    // D, what a typed text could not type
}  // namespace frame_type

// Transport errors the frame layer adds to those of TLS and the socket.
enum class FrameErrc {
  unexpected_end = 1,  // the stream ended before or inside a frame
  write_zero,          // a write took no bytes
};

const std::error_category& frame_category();
inline std::error_code make_error_code(FrameErrc e) {
  return {static_cast<int>(e), frame_category()};
}

}  // namespace ov

template <>
struct std::is_error_code_enum<ov::FrameErrc> : std::true_type {};
