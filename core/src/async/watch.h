// A single-value watch cell: one sender sets the value from any thread, one receiver is woken
// when it changed. Several sets before the receiver looks wake it once, with the last value.
//
//   auto [tx, rx] = ov::make_watch<CloseKind>(CloseKind::none);
//   tx.set(CloseKind::taken_over);          // any thread; never waits for the receiver
//   auto r = co_await rx.changed();         // the newest value, or RecvCode::closed
//
// The initial value counts as seen: the receiver wakes only for a set() made after
// make_watch. When the sender is dropped the receiver learns it (RecvCode::closed), but only
// after it has taken a change that was set before the drop, so a "set, then drop" never
// loses the value. A set() while the receiver is gone stores nothing and answers false.
//
// The receiver is also a select source (async/select.h): ready() when a change is unseen or the
// sender is gone; take() marks the change seen and hands out a copy of the value.
//
// Thread safety: sender and receiver may live on different threads; each end itself is used by
// one thread (or one coroutine) at a time. T is copied out under the cell's mutex.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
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
struct WatchState : WaitCore {
  explicit WatchState(T v) : value(std::move(v)) {}
  T value;
  std::uint64_t version = 0;
  std::uint64_t seen = 0;
  bool sender_gone = false;
  bool receiver_gone = false;
};
}  // namespace async_detail

template <class T>
class WatchReceiver;

template <class T>
class WatchSender {
 public:
  WatchSender() = default;
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  WatchSender(const WatchSender&) = delete;
  WatchSender& operator=(const WatchSender&) = delete;
  ~WatchSender() { drop(); }

  // Replaces the value and wakes the receiver. False, storing nothing, when the receiver is
  // gone. Never blocks beyond the cell's short mutex.
  bool set(T value) {
    if (!state_)
      return false;
    std::unique_lock lock(state_->mu);
    if (state_->receiver_gone)
      return false;
    state_->value = std::move(value);
    ++state_->version;
    state_->wake_all(lock);
    return true;
  }

  bool has_receiver() const {
    if (!state_)
      return false;
    std::lock_guard lock(state_->mu);
    return !state_->receiver_gone;
  }

  // A copy of the current value (T{} for a moved-from sender).
  T get() const {
    if (!state_)
      return T{};
    std::lock_guard lock(state_->mu);
    return state_->value;
  }

 private:
  template <class U>
  friend std::pair<WatchSender<U>, WatchReceiver<U>> make_watch(U initial);

  explicit WatchSender(std::shared_ptr<async_detail::WatchState<T>> s) : state_(std::move(s)) {}

  void drop() {
    if (!state_)
      return;
    std::unique_lock lock(state_->mu);
    state_->sender_gone = true;
    state_->wake_all(lock);
    state_.reset();
  }

  std::shared_ptr<async_detail::WatchState<T>> state_;
};

template <class T>
class WatchReceiver {
 public:
  using value_type = Result<T, RecvError>;

  WatchReceiver() = default;
  WatchReceiver(WatchReceiver&&) noexcept = default;
  WatchReceiver& operator=(WatchReceiver&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  WatchReceiver(const WatchReceiver&) = delete;
  WatchReceiver& operator=(const WatchReceiver&) = delete;
  ~WatchReceiver() { drop(); }

  // Select source: an unseen change, or the sender is gone.
  bool ready() const {
    if (!state_)
      return true;
    std::lock_guard lock(state_->mu);
    return ready_locked(*state_);
  }

  // The newest value when it changed since the last take (and marks it seen); else
  // RecvCode::closed when the sender is gone, else RecvCode::empty. Never blocks.
  value_type take() {
    if (!state_)
      return RecvError{RecvCode::closed};
    std::lock_guard lock(state_->mu);
    if (state_->version != state_->seen) {
      state_->seen = state_->version;
      return state_->value;
    }
    if (state_->sender_gone)
      return RecvError{RecvCode::closed};
    return RecvError{RecvCode::empty};
  }

  // A copy of the current value, without marking it seen.
  T get() const {
    if (!state_)
      return T{};
    std::lock_guard lock(state_->mu);
    return state_->value;
  }

  // Completes (void(std::error_code)) once ready(); consumes nothing. Cancellable.
  template <class Token>
  auto async_wait_ready(Token&& token) {
    auto state = state_ ? state_ : closed_state();
    auto* s = state.get();
    return async_detail::async_wait_ready(
        std::move(state), [s] { return ready_locked(*s); }, std::forward<Token>(token));
  }

  // Awaits the next change (or the sender's drop). RecvCode::cancelled when the caller
  // cancels the wait; the change then stays unseen.
  asio::awaitable<value_type> changed() { return receive_when_ready(*this); }

  // Plain threads: blocks until a change, the sender's drop or the time limit
  // (RecvCode::timeout).
  value_type wait_until(std::chrono::steady_clock::time_point deadline) {
    return wait_until_ready(*this, state_.get(), deadline,
                            [this] { return ready_locked(*state_); });
  }
  value_type wait_for(std::chrono::steady_clock::duration limit) {
    return wait_until(std::chrono::steady_clock::now() + limit);
  }

 private:
  template <class U>
  friend std::pair<WatchSender<U>, WatchReceiver<U>> make_watch(U initial);

  explicit WatchReceiver(std::shared_ptr<async_detail::WatchState<T>> s) : state_(std::move(s)) {}

  static bool ready_locked(const async_detail::WatchState<T>& s) {
    return s.version != s.seen || s.sender_gone;
  }

  std::shared_ptr<async_detail::WatchState<T>> closed_state() const {
    auto s = std::make_shared<async_detail::WatchState<T>>(T{});
    s->sender_gone = true;
    return s;
  }

  void drop() {
    if (!state_)
      return;
    {
      std::lock_guard lock(state_->mu);
      state_->receiver_gone = true;
    }
    state_.reset();
  }

  std::shared_ptr<async_detail::WatchState<T>> state_;
};

template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> make_watch(T initial) {
  auto state = std::make_shared<async_detail::WatchState<T>>(std::move(initial));
  return {WatchSender<T>(state), WatchReceiver<T>(state)};
}

}  // namespace ov
