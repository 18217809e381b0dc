// The two ways of waiting that a receiver built on core/src/async offers on top of its select
// source interface (ready / take / async_wait_ready): an awaited receive for coroutines and a
// blocking wait for plain threads. Receivers implement their receive() and wait_until() with them.
#pragma once

#include <chrono>
#include <mutex>

#include <asio/awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include "async/recv_error.h"

namespace ov {

// Waits until the receiver is ready and takes; waits again when the take found nothing.
// RecvCode::cancelled when the caller cancels the wait (nothing is consumed then).
template <class Receiver>
asio::awaitable<typename Receiver::value_type> receive_when_ready(Receiver& receiver) {
  for (;;) {
    auto [ec] =
        co_await receiver.async_wait_ready(asio::experimental::as_tuple(asio::use_awaitable));
    if (ec)
      co_return RecvError{RecvCode::cancelled};
    auto r = receiver.take();
    if (r || r.error().code != RecvCode::empty)
      co_return r;
  }
}

// Blocks on the channel's condition variable until `ready_locked()` holds (evaluated under the
// channel's mutex) or the deadline passes (RecvCode::timeout), then takes. A receiver without
// a channel (`core` null) is closed.
template <class Receiver, class Core, class ReadyLocked>
typename Receiver::value_type wait_until_ready(Receiver& receiver, Core* core,
                                               std::chrono::steady_clock::time_point deadline,
                                               ReadyLocked ready_locked) {
  if (core == nullptr)
    return RecvError{RecvCode::closed};
  {
    std::unique_lock lock(core->mu);
    if (!core->cv.wait_until(lock, deadline, ready_locked))
      return RecvError{RecvCode::timeout};
  }
  return receiver.take();
}

}  // namespace ov
