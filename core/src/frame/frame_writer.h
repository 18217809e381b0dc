// Writing frames to a connection's TLS stream.
//
// Each frame goes out as one buffer of L + 3 bytes in one TLS write, so header and payload
// travel together; the write completes once the TLS records have reached the socket.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <system_error>

#include <asio/awaitable.hpp>

#include "common/result.h"
#include "frame/frame.h"

namespace ov {

// The time a session gives one frame to be written.
inline constexpr std::chrono::steady_clock::duration frame_send_limit = std::chrono::seconds(4);

// The bytes of one frame: type, length big-endian, payload. A payload over 65535 bytes is a
// broken invariant of the caller (every caller bounds its payloads) and ends the process with
// the internal fault "frame payload over 64 KB", never a truncated or split frame.
std::vector<std::uint8_t> encode_frame(std::uint8_t type, std::span<const std::uint8_t> payload);

// Writes one frame. Errors: FrameErrc::write_zero when a write takes no bytes; a TLS or socket
// error unchanged. No time limit of its own. The frame is built at the call, so the payload
// need not outlive it.
asio::awaitable<Result<void, std::error_code>> write_frame(TlsStream& stream, std::uint8_t type,
                                                           std::span<const std::uint8_t> payload);

// write_frame under a time limit (4 seconds unless a test passes another): when the limit
// passes first the write is abandoned half-done and the result is std::errc::timed_out; the
// caller must then give up the connection.
asio::awaitable<Result<void, std::error_code>> send_frame(
    TlsStream& stream, std::uint8_t type, std::span<const std::uint8_t> payload,
    std::chrono::steady_clock::duration limit = frame_send_limit);

}  // namespace ov
