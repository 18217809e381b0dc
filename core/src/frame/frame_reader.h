// Reading frames from a connection's TLS stream.
//
// The FrameReader, not the pending read, holds the progress of the frame being read: the header
// bytes and payload bytes that already arrived, and a whole frame that arrived but was not yet
// handed out. A read that its caller stops waiting for (another branch of a select won, the
// coroutine was cancelled) loses nothing; the next read with the same reader continues the same
// frame. A frame is never returned twice and no byte is skipped.
//
// In a loop that races the read against other events, use the select source FrameRead:
//
//   ov::FrameReader reader;                       // one per connection, kept while reading
//   auto ev = co_await ov::select(close_rx, liveness, ov::FrameRead(reader, stream));
//   if (ev.index() == 2) { auto frame = std::move(std::get<2>(ev)); ... }
//
// read_frame() awaits one frame on its own. It keeps its progress in the reader too, but a
// whole frame it has already read is in its return value: if its caller drops that (as an
// awaitable `||` does with the loser's result), the frame is gone. Race through select instead.
//
// One task owns a stream and its reader; reads and writes on a stream come from that task only.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <system_error>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/compose.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>

#include "common/result.h"
#include "frame/frame.h"

namespace ov {

class FrameReader {
 public:
  // With read-ahead, a read asks for up to this many bytes while a frame's header is still
  // missing, so that a small frame takes one stream read instead of two; bytes that belong to
  // the next frames wait in the reader. Only for a reader kept for the whole connection: a
  // reader dropped after one frame would drop what it read ahead.
  static constexpr std::size_t read_ahead_bytes = 256;
  enum class Mode { exact, read_ahead };

  explicit FrameReader(Mode mode = Mode::exact) : read_ahead_(mode == Mode::read_ahead) {}

  // A whole frame, or a read error, is waiting to be taken.
  bool ready() const;
  // Hands out the waiting frame (its payload buffer moves, no copy) and starts a new one; or
  // the read error, which stays: a reader whose stream failed is not read again.
  // Precondition: ready().
  Result<Frame, std::error_code> take();

  // The bytes that the next stream read should fill: the rest of the header, else the rest of
  // the payload. Empty when ready().
  asio::mutable_buffer next_buffer();
  // Records `n` bytes just read into next_buffer().
  void commit(std::size_t n);
  // Records a read error (a stream that ended maps to FrameErrc::unexpected_end).
  void fail(std::error_code ec);

  std::size_t header_bytes() const { return header_got_; }
  std::size_t payload_bytes() const { return payload_got_; }

 private:
  bool header_done() const { return header_got_ == frame_header_size; }
  // Moves read-ahead bytes into the frame being read, as far as it needs them.
  void absorb();
  void add_header_bytes(std::size_t n);

  bool read_ahead_;
  bool last_read_ahead_ = false;  // the last next_buffer() was the read-ahead buffer
  std::array<std::uint8_t, read_ahead_bytes> ahead_{};
  std::size_t ahead_begin_ = 0;  // unread bytes: [ahead_begin_, ahead_end_)
  std::size_t ahead_end_ = 0;
  std::array<std::uint8_t, frame_header_size> header_{};
  std::size_t header_got_ = 0;
  std::vector<std::uint8_t> payload_;
  std::size_t payload_got_ = 0;
  std::error_code error_;
};

namespace frame_detail {

// Reads until the reader holds a whole frame or an error. Every byte a stream read delivers is
// committed to the reader in that read's own completion, before anything else can happen, so
// a cancellation that arrives later finds the bytes already kept.
struct FillOp {
  FrameReader* reader;
  TlsStream* stream;
  enum { start, posted, reading } state = start;

  template <class Self>
  void operator()(Self& self, std::error_code ec = {}, std::size_t n = 0) {
    switch (state) {
      case start:
        if (reader->ready()) {  // never complete inside the initiating call
          state = posted;
          asio::post(stream->get_executor(), std::move(self));
          return;
        }
        break;
      case posted:
        self.complete({});
        return;
      case reading:
        reader->commit(n);
        if (ec == asio::error::operation_aborted) {
          // Stopped on purpose; what arrived is kept and the stream may be read again.
          if (reader->ready())
            return self.complete({});
          return self.complete(ec);
        }
        if (ec) {
          reader->fail(ec);
          return self.complete({});
        }
        if (n == 0) {
          reader->fail(FrameErrc::unexpected_end);
          return self.complete({});
        }
        break;
    }
    if (reader->ready())
      return self.complete({});
    if (self.get_cancellation_state().cancelled() != asio::cancellation_type::none)
      return self.complete(asio::error::operation_aborted);
    state = reading;
    stream->async_read_some(reader->next_buffer(), std::move(self));
  }
};

}  // namespace frame_detail

// The frame read as a select source (async/select.h). Holds references: the reader and the
// stream outlive it.
class FrameRead {
 public:
  using value_type = Result<Frame, std::error_code>;

  FrameRead(FrameReader& reader, TlsStream& stream) : reader_(&reader), stream_(&stream) {}

  bool ready() const { return reader_->ready(); }
  value_type take() { return reader_->take(); }

  // Completes (void(std::error_code)) once the reader holds a whole frame or an error; an error
  // code is passed only for a cancelled read (operation_aborted), which keeps its progress.
  template <class Token>
  auto async_wait_ready(Token&& token) {
    return asio::async_compose<Token, void(std::error_code)>(frame_detail::FillOp{reader_, stream_},
                                                             token, *stream_);
  }

 private:
  FrameReader* reader_;
  TlsStream* stream_;
};

// Reads until one whole frame is there. Errors: FrameErrc::unexpected_end when the stream ends
// before or inside a frame; a TLS or socket error unchanged; operation_aborted when the caller
// cancelled (progress kept in the reader). No time limit of its own.
asio::awaitable<Result<Frame, std::error_code>> read_frame(FrameReader& reader, TlsStream& stream);

// Reads one frame with a fresh reader of its own under a time limit: the frame, or the code
// "timeout" when the time passed first, or "protocol" when the read failed for any other reason.
// A frame that has wholly arrived by the deadline (already in the TLS or socket buffers) is
// returned even when the time is up, also with no time left at all; a partial frame is
// discarded. Fails with "timeout" once the time is up, also when the stream ends or fails after
// it, and with "protocol" when the stream ends or fails before.
asio::awaitable<Result<Frame>> read_frame_before(TlsStream& stream,
                                                 std::chrono::steady_clock::duration time_left);

// Reads, without waiting, whatever the stream already holds into the reader, stopping at a
// whole frame. Returns ready(). Used by read_frame_before once its time is up.
bool poll_frame(FrameReader& reader, TlsStream& stream);

}  // namespace ov
