// A broadcast channel of fixed capacity: every receiver gets its own copy of every value sent
// after it subscribed. Sending never blocks and never fails; with no receiver the value is
// dropped. A receiver that falls more than `capacity` values behind loses the oldest ones and
// is told how many (RecvCode::lagged with `missed`); its next receive then yields the oldest
// value still held.
//
//   ov::Broadcast<ServerEvent> events(64);      // a sender handle; copies share the channel
//   auto rx = events.subscribe();
//   events.send(ServerEvent{...});              // any thread
//   auto r = co_await rx.receive();             // a value, lagged, or closed
//
// "closed" comes once every sender handle is gone and the receiver has taken what was left.
// The receiver is also a select source (async/select.h).
//
// Thread safety: sender handles may be copied and used from any thread; each receiver is used
// by one thread (or one coroutine) at a time. T is copied under the channel's mutex.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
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
#include "common/fault.h"
#include "common/result.h"

namespace ov {

namespace async_detail {
template <class T>
struct BroadcastState : WaitCore {
  explicit BroadcastState(std::size_t cap) : capacity(cap) {}
  const std::size_t capacity;
  std::deque<T> held;       // the last `capacity` values; held.front() has sequence `first`
  std::uint64_t first = 0;  // sequence of held.front()
  std::uint64_t next = 0;   // sequence of the next value sent
  std::size_t senders = 0;
  std::size_t receivers = 0;
};
}  // namespace async_detail

template <class T>
class BroadcastReceiver;

template <class T>
class Broadcast {
 public:
  explicit Broadcast(std::size_t capacity)
      : state_(std::make_shared<async_detail::BroadcastState<T>>(capacity)) {
    if (capacity == 0)
      fault("broadcast capacity 0");
    state_->senders = 1;
  }
  Broadcast(const Broadcast& other) : state_(other.state_) {
    if (!state_)
      return;
    std::lock_guard lock(state_->mu);
    ++state_->senders;
  }
  Broadcast(Broadcast&&) noexcept = default;
  Broadcast& operator=(Broadcast other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Broadcast() {
    if (!state_)
      return;
    std::unique_lock lock(state_->mu);
    if (--state_->senders == 0)
      state_->wake_all(lock);
  }

  // Sends one value to every current receiver; returns how many there were (0: dropped).
  std::size_t send(T value) const {
    if (!state_)
      return 0;
    std::unique_lock lock(state_->mu);
    auto& s = *state_;
    if (s.receivers == 0)
      return 0;
    s.held.push_back(std::move(value));
    ++s.next;
    std::optional<T> evicted;  // destroyed after the lock is released
    if (s.held.size() > s.capacity) {
      evicted.emplace(std::move(s.held.front()));
      s.held.pop_front();
      ++s.first;
    }
    std::size_t n = s.receivers;
    s.wake_all(lock);
    return n;
  }

  // A new receiver that gets every value sent after this call.
  BroadcastReceiver<T> subscribe() const;

  // How many values were sent to receivers so far: the sequence number the next one gets.
  std::uint64_t sent() const {
    if (!state_)
      return 0;
    std::lock_guard lock(state_->mu);
    return state_->next;
  }

  std::size_t receiver_count() const {
    if (!state_)
      return 0;
    std::lock_guard lock(state_->mu);
    return state_->receivers;
  }

 private:
  std::shared_ptr<async_detail::BroadcastState<T>> state_;
};

template <class T>
class BroadcastReceiver {
 public:
  using value_type = Result<T, RecvError>;

  BroadcastReceiver() = default;
  BroadcastReceiver(BroadcastReceiver&&) noexcept = default;
  BroadcastReceiver& operator=(BroadcastReceiver&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
      next_ = std::move(other.next_);
    }
    return *this;
  }
  BroadcastReceiver(const BroadcastReceiver&) = delete;
  BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
  ~BroadcastReceiver() { drop(); }

  // Select source: a value (or a lag) is waiting, or every sender is gone.
  bool ready() const {
    if (!state_)
      return true;
    std::lock_guard lock(state_->mu);
    return ready_locked(*state_, *next_);
  }

  // The next value; RecvCode::lagged with the count lost (the next take yields the oldest value
  // still held); RecvCode::closed once every sender is gone and nothing is left; else
  // RecvCode::empty. Never blocks.
  value_type take() {
    if (!state_)
      return RecvError{RecvCode::closed};
    std::lock_guard lock(state_->mu);
    auto& s = *state_;
    auto& next = *next_;
    if (next < s.first) {
      RecvError lag{RecvCode::lagged, s.first - next};
      next = s.first;
      return lag;
    }
    if (next < s.next) {
      T v = s.held[static_cast<std::size_t>(next - s.first)];
      ++next;
      return v;
    }
    if (s.senders == 0)
      return RecvError{RecvCode::closed};
    return RecvError{RecvCode::empty};
  }

  // The sequence number of the next value this receiver takes: every value sent before it
  // (Broadcast::sent() at that moment) has been taken or lost to a lag.
  std::uint64_t position() const {
    if (!state_)
      return 0;
    std::lock_guard lock(state_->mu);
    return *next_;
  }

  // Completes (void(std::error_code)) once ready(); consumes nothing. Cancellable.
  template <class Token>
  auto async_wait_ready(Token&& token) {
    auto state = state_ ? state_ : closed_state();
    auto* s = state.get();
    auto cursor = next_ ? next_ : std::make_shared<std::uint64_t>(0);
    return async_detail::async_wait_ready(
        std::move(state), [s, cursor] { return ready_locked(*s, *cursor); },
        std::forward<Token>(token));
  }

  // Awaits the next value, a lag report or the close. RecvCode::cancelled when the caller
  // cancels the wait; nothing is consumed then.
  asio::awaitable<value_type> receive() { return receive_when_ready(*this); }

  // Plain threads: blocks until something is there or the time limit (RecvCode::timeout).
  value_type wait_until(std::chrono::steady_clock::time_point deadline) {
    return wait_until_ready(*this, state_.get(), deadline,
                            [this] { return ready_locked(*state_, *next_); });
  }
  value_type wait_for(std::chrono::steady_clock::duration limit) {
    return wait_until(std::chrono::steady_clock::now() + limit);
  }

 private:
  friend class Broadcast<T>;

  BroadcastReceiver(std::shared_ptr<async_detail::BroadcastState<T>> s, std::uint64_t next)
      : state_(std::move(s)), next_(std::make_shared<std::uint64_t>(next)) {}

  static bool ready_locked(const async_detail::BroadcastState<T>& s, std::uint64_t next) {
    return next < s.next || s.senders == 0;
  }

  static std::shared_ptr<async_detail::BroadcastState<T>> closed_state() {
    return std::make_shared<async_detail::BroadcastState<T>>(1);  // no senders: closed
  }

  void drop() {
    if (!state_)
      return;
    std::deque<T> released;  // destroyed after the lock is released
    {
      std::lock_guard lock(state_->mu);
      if (--state_->receivers == 0) {
        released.swap(state_->held);
        state_->first = state_->next;
      }
    }
    state_.reset();
  }

  std::shared_ptr<async_detail::BroadcastState<T>> state_;
  // The sequence of the next value to take; shared with pending async waits, which read it
  // under the channel's mutex.
  std::shared_ptr<std::uint64_t> next_;
};

template <class T>
BroadcastReceiver<T> Broadcast<T>::subscribe() const {
  std::lock_guard lock(state_->mu);
  ++state_->receivers;
  return BroadcastReceiver<T>(state_, state_->next);
}

}  // namespace ov
