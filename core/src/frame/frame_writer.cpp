/*
 * Encodes a frame into one contiguous buffer and writes it to the TLS stream from a coroutine that
 * owns that buffer. Both public writers encode first and move the bytes on: one awaits the plain
 * write loop, the other races the same loop against a timer. The stream is held by reference and
 * must outlive the awaitable, and one frame must be finished before the next is started, since a
 * frame may take several partial writes.
 */
#include "frame/frame_writer.h"

#include <utility>

#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "common/fault.h"

namespace ov {
namespace {

using WriteResult = Result<void, std::error_code>;

asio::awaitable<WriteResult> write_bytes(TlsStream& stream, std::vector<std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    auto [ec, n] =
        co_await stream.async_write_some(asio::buffer(bytes.data() + done, bytes.size() - done),
                                         asio::experimental::as_tuple(asio::use_awaitable));
    // An interrupted write is tried again from the same offset, as done has not moved.
    if (ec == asio::error::interrupted)
      continue;
    if (ec)
      co_return ec;
    // Without this check a write that takes nothing and reports no error would repeat forever.
    if (n == 0)
      co_return std::error_code(FrameErrc::write_zero);
    done += n;
  }
  // The TLS stream hands each record to the socket before its write completes: nothing is left
  // buffered that would need a flush.
  co_return WriteResult{};
}

asio::awaitable<WriteResult> write_bytes_within(TlsStream& stream, std::vector<std::uint8_t> bytes,
                                                std::chrono::steady_clock::duration limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(stream.get_executor(), limit);
  // The first side to finish cancels the other. Errors arrive as values, not exceptions, so a
  // failed write also ends the race at once instead of waiting for the timer.
  auto outcome = co_await (write_bytes(stream, std::move(bytes)) ||
                           timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
  if (outcome.index() == 1)
    co_return std::make_error_code(std::errc::timed_out);
  co_return std::get<0>(std::move(outcome));
}

}  // namespace

std::vector<std::uint8_t> encode_frame(std::uint8_t type, std::span<const std::uint8_t> payload) {
  if (payload.size() > max_frame_payload)
    fault("frame payload over 64 KB");
  std::vector<std::uint8_t> bytes;
  bytes.reserve(frame_header_size + payload.size());
  bytes.push_back(type);
  // The high byte goes first: a payload of 300 bytes (0x012C) gives 0x01, then 0x2C.
  bytes.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
  bytes.push_back(static_cast<std::uint8_t>(payload.size() & 0xFF));
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

// Not coroutines themselves: the frame is built (and an oversized payload refused) at the call,
// so the caller's payload need not outlive it.
asio::awaitable<WriteResult> write_frame(TlsStream& stream, std::uint8_t type,
                                         std::span<const std::uint8_t> payload) {
  return write_bytes(stream, encode_frame(type, payload));
}

asio::awaitable<WriteResult> send_frame(TlsStream& stream, std::uint8_t type,
                                        std::span<const std::uint8_t> payload,
                                        std::chrono::steady_clock::duration limit) {
  return write_bytes_within(stream, encode_frame(type, payload), limit);
}

}  // namespace ov
