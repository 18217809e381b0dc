#include "frame/frame_reader.h"

#include <algorithm>

#include <asio/experimental/as_tuple.hpp>
#include <asio/ssl/error.hpp>
#include <asio/use_awaitable.hpp>

#include "async/select.h"

namespace ov {

bool FrameReader::ready() const {
  if (error_)
    return true;
  return header_done() && payload_got_ == payload_.size();
}

Result<Frame, std::error_code> FrameReader::take() {
  if (error_)
    return error_;
  Frame frame{header_[0], std::move(payload_)};
  payload_ = {};
  header_got_ = 0;
  payload_got_ = 0;
  absorb();
  return frame;
}

asio::mutable_buffer FrameReader::next_buffer() {
  last_read_ahead_ = false;
  if (error_)
    return {};
  if (!header_done()) {
    if (read_ahead_) {
      // Whatever was read ahead has been absorbed: a frame still missing bytes took them all.
      ahead_begin_ = ahead_end_ = 0;
      last_read_ahead_ = true;
      return asio::buffer(ahead_);
    }
    return asio::buffer(header_.data() + header_got_, frame_header_size - header_got_);
  }
  return asio::buffer(payload_.data() + payload_got_, payload_.size() - payload_got_);
}

void FrameReader::add_header_bytes(std::size_t n) {
  header_got_ += n;
  if (header_done()) {
    const std::size_t length = std::size_t{header_[1]} << 8 | header_[2];
    payload_.assign(length, 0);
    payload_got_ = 0;
  }
}

void FrameReader::commit(std::size_t n) {
  if (n == 0)
    return;
  if (last_read_ahead_) {
    last_read_ahead_ = false;
    ahead_begin_ = 0;
    ahead_end_ = n;
    absorb();
    return;
  }
  if (!header_done()) {
    add_header_bytes(n);
    return;
  }
  payload_got_ += n;
}

void FrameReader::absorb() {
  while (ahead_begin_ < ahead_end_ && !ready()) {
    const std::size_t available = ahead_end_ - ahead_begin_;
    std::size_t n = 0;
    if (!header_done()) {
      n = std::min(available, frame_header_size - header_got_);
      std::copy_n(ahead_.data() + ahead_begin_, n, header_.data() + header_got_);
      ahead_begin_ += n;
      add_header_bytes(n);
    } else {
      n = std::min(available, payload_.size() - payload_got_);
      std::copy_n(ahead_.data() + ahead_begin_, n, payload_.data() + payload_got_);
      ahead_begin_ += n;
      payload_got_ += n;
    }
  }
}

void FrameReader::fail(std::error_code ec) {
  // A peer that closes the TCP connection without a TLS close notification ends the stream just
  // as much as one that sends it.
  if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated)
    ec = FrameErrc::unexpected_end;
  error_ = ec;
}

asio::awaitable<Result<Frame, std::error_code>> read_frame(FrameReader& reader, TlsStream& stream) {
  if (!reader.ready()) {
    auto [ec] = co_await FrameRead(reader, stream)
                    .async_wait_ready(asio::experimental::as_tuple(asio::use_awaitable));
    if (ec && !reader.ready())
      co_return ec;
  }
  co_return reader.take();
}

bool poll_frame(FrameReader& reader, TlsStream& stream) {
  auto& socket = stream.next_layer();
  std::error_code ec;
  const bool was_non_blocking = socket.non_blocking();
  socket.non_blocking(true, ec);
  if (ec)
    return reader.ready();
  while (!reader.ready()) {
    const std::size_t n = stream.read_some(reader.next_buffer(), ec);
    reader.commit(n);
    if (ec == asio::error::would_block || ec == asio::error::try_again)
      break;
    if (ec) {
      reader.fail(ec);
      break;
    }
    if (n == 0) {
      reader.fail(FrameErrc::unexpected_end);
      break;
    }
  }
  std::error_code ignored;
  socket.non_blocking(was_non_blocking, ignored);
  return reader.ready();
}

asio::awaitable<Result<Frame>> read_frame_before(TlsStream& stream,
                                                 std::chrono::steady_clock::duration time_left) {
  FrameReader reader;
  const auto until = std::chrono::steady_clock::now() + time_left;
  if (time_left > std::chrono::steady_clock::duration::zero()) {
    Deadline deadline(stream.get_executor(), until);
    // The read is looked at first: when a whole frame and the deadline are both there, the
    // frame wins.
    auto ev = co_await select_from(0, FrameRead(reader, stream), deadline);
    if (ev.index() == 0) {
      auto frame = std::move(std::get<0>(ev));
      if (frame)
        co_return std::move(frame).value();
      // A stream that failed or ended once the time was up is late, not broken: both can be
      // ready when the coroutine wakes.
      co_return fail(std::chrono::steady_clock::now() >= until ? "timeout" : "protocol");
    }
  }
  // Time is up: a frame that has wholly arrived still counts; a partial one is dropped, and so is
  // the end of the stream or a failure found now.
  if (!poll_frame(reader, stream))
    co_return fail("timeout");
  auto frame = reader.take();
  if (!frame)
    co_return fail("timeout");
  co_return std::move(frame).value();
}

}  // namespace ov
