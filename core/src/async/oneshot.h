// A one-shot channel: one value, once, from any thread to one receiver, which tells "sent"
// from "the sender was dropped unsent".
//
//   auto [tx, rx] = ov::make_oneshot<bool>();
//   tx.send(true);                                   // any thread; never blocks
//   auto r = co_await rx.receive();                  // in a coroutine on an io_context
//   auto r = rx.wait_for(std::chrono::seconds(2));   // or on a plain thread, with a time limit
//   if (!r && r.error().code == ov::RecvCode::closed) { /* sender dropped */ }
//
// The receiver is also a select source (async/select.h): ready() once a value is there or the
// sender is gone; take() hands out the value, or RecvCode::closed. Once the value is taken,
// every later receive answers closed. `ov::Unit` serves as the value of a reply that carries
// nothing (a flush answer, an eviction signal).
//
// Thread safety: sender and receiver may live on different threads; each end itself is used
// by one thread (or one coroutine) at a time.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include "async/detail/wait_core.h"
#include "async/receive.h"
#include "async/recv_error.h"
#include "common/result.h"

namespace ov {

namespace async_detail {
template <class T>
struct OneshotState : WaitCore {
  std::optional<T> value;
  bool sender_gone = false;  // sent or dropped
  bool receiver_gone = false;
};
}  // namespace async_detail

template <class T>
class OneshotReceiver;

template <class T>
class OneshotSender {
 public:
  OneshotSender() = default;
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  OneshotSender(const OneshotSender&) = delete;
  OneshotSender& operator=(const OneshotSender&) = delete;
  ~OneshotSender() { drop(); }

  // Hands the value to the receiver and wakes it. False (value dropped) when the receiver is
  // gone or this sender was already used. The sender is spent either way.
  bool send(T value) {
    auto state = std::move(state_);
    if (!state)
      return false;
    std::unique_lock lock(state->mu);
    state->sender_gone = true;
    if (state->receiver_gone)
      return false;
    state->value.emplace(std::move(value));
    state->wake_all(lock);
    return true;
  }

  // True when the receiver is gone (or this sender is spent): a send would be dropped.
  bool is_closed() const {
    if (!state_)
      return true;
    std::lock_guard lock(state_->mu);
    return state_->receiver_gone;
  }

 private:
  template <class U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> make_oneshot();

  explicit OneshotSender(std::shared_ptr<async_detail::OneshotState<T>> s) : state_(std::move(s)) {}

  void drop() {
    if (!state_)
      return;
    std::unique_lock lock(state_->mu);
    state_->sender_gone = true;
    state_->wake_all(lock);
    state_.reset();
  }

  std::shared_ptr<async_detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
 public:
  using value_type = Result<T, RecvError>;

  OneshotReceiver() = default;
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  OneshotReceiver(const OneshotReceiver&) = delete;
  OneshotReceiver& operator=(const OneshotReceiver&) = delete;
  ~OneshotReceiver() { drop(); }

  // Select source: a value is there or the sender is gone.
  bool ready() const {
    if (!state_)
      return true;
    std::lock_guard lock(state_->mu);
    return ready_locked();
  }

  // The value, RecvCode::closed (sender dropped, or the value was already taken), or
  // RecvCode::empty when not ready. Never blocks.
  value_type take() {
    if (!state_)
      return RecvError{RecvCode::closed};
    std::unique_lock lock(state_->mu);
    if (state_->value) {
      T v = std::move(*state_->value);
      state_->value.reset();
      state_->sender_gone = true;
      return v;
    }
    if (state_->sender_gone)
      return RecvError{RecvCode::closed};
    return RecvError{RecvCode::empty};
  }

  // Completes (void(std::error_code)) once ready(); consumes nothing. Cancellable.
  template <class Token>
  auto async_wait_ready(Token&& token) {
    auto state = state_ ? state_ : closed_state();
    auto* s = state.get();
    return async_detail::async_wait_ready(
        std::move(state), [s] { return s->value.has_value() || s->sender_gone; },
        std::forward<Token>(token));
  }

  // Awaits the value or the sender's drop. RecvCode::cancelled when the caller cancels the
  // wait (nothing is consumed then).
  asio::awaitable<value_type> receive() { return receive_when_ready(*this); }

  // Plain threads: blocks until the value, the sender's drop, or the time limit
  // (RecvCode::timeout).
  value_type wait_until(std::chrono::steady_clock::time_point deadline) {
    return wait_until_ready(*this, state_.get(), deadline, [this] { return ready_locked(); });
  }
  value_type wait_for(std::chrono::steady_clock::duration limit) {
    return wait_until(std::chrono::steady_clock::now() + limit);
  }
  value_type wait() { return wait_until(std::chrono::steady_clock::time_point::max()); }

 private:
  template <class U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> make_oneshot();

  explicit OneshotReceiver(std::shared_ptr<async_detail::OneshotState<T>> s)
      : state_(std::move(s)) {}

  bool ready_locked() const { return state_->value.has_value() || state_->sender_gone; }

  static std::shared_ptr<async_detail::OneshotState<T>> closed_state() {
    auto s = std::make_shared<async_detail::OneshotState<T>>();
    s->sender_gone = true;
    return s;
  }

  void drop() {
    if (!state_)
      return;
    std::optional<T> dropped;  // destroyed after the lock is released
    {
      std::lock_guard lock(state_->mu);
      state_->receiver_gone = true;
      dropped = std::move(state_->value);
      state_->value.reset();
    }
    state_.reset();
  }

  std::shared_ptr<async_detail::OneshotState<T>> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot() {
  auto state = std::make_shared<async_detail::OneshotState<T>>();
  return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace ov
