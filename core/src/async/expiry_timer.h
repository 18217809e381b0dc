// A one-shot action at a point in time, run on a given executor unless it is cancelled first.
//
// Meant for a connection's time limits that stop the stream's pending operations: the action
// touches the stream, so it has to run on the connection's strand, never beside the coroutine
// that uses the stream. A plain callback on a socket's timer runs on the socket's executor
// (the io_context), which is not the strand. Pass the coroutine's own executor:
//
//   ov::ExpiryTimer limit(co_await asio::this_coro::executor, deadline,
//                         [&stream] { stream.lowest_layer().cancel(); });
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <system_error>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/bind_executor.hpp>
#include <asio/steady_timer.hpp>

namespace ov {

class ExpiryTimer {
 public:
  ExpiryTimer(const asio::any_io_executor& executor, std::chrono::steady_clock::time_point at,
              std::function<void()> expired)
      : timer_(executor, at), action_(std::make_shared<std::function<void()>>(std::move(expired))) {
    timer_.async_wait(asio::bind_executor(
        executor, [action = action_](std::error_code ec) {
          if (!ec && *action)
            (*action)();
        }));
  }
  ~ExpiryTimer() { cancel(); }
  ExpiryTimer(const ExpiryTimer&) = delete;
  ExpiryTimer& operator=(const ExpiryTimer&) = delete;

  // Called on the executor: after it the action never runs, also when the time had already
  // come and the action was waiting its turn.
  void cancel() {
    *action_ = nullptr;
    timer_.cancel();
  }

 private:
  asio::steady_timer timer_;
  std::shared_ptr<std::function<void()>> action_;
};

}  // namespace ov
