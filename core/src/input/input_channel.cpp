#include "input/input_channel.h"

#include <chrono>
#include <thread>

namespace ov::input {

namespace detail {

struct ChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<InputMessage> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
  bool receiver_sleeping = false;
  // The queue's length, also readable without the mutex (the receiver polls it).
  std::atomic<std::size_t> queued{0};
};

}  // namespace detail

namespace {

// Phone input comes in bursts: the frames of one gesture or one typed word arrive microseconds
// apart. A receiver that finds the queue empty keeps looking for this long before it sleeps,
// so that within a burst no message waits for the receiving thread to be woken, which costs
// the sender a system call and the message several microseconds. Outside bursts the cost is
// this much processor time per message.
constexpr auto kReceiveSpin = std::chrono::microseconds(50);

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#else
  std::this_thread::yield();
#endif
}

// Waits, without the mutex, until a message is queued or the spin time is over.
void spin_for_message(const detail::ChannelState& s) {
  const auto until = std::chrono::steady_clock::now() + kReceiveSpin;
  for (unsigned i = 1; s.queued.load(std::memory_order_acquire) == 0; ++i) {
    cpu_relax();
    if (i % 64 == 0) {
      if (std::chrono::steady_clock::now() >= until)
        return;
      // Leaves the processor to a thread that has work, on a machine with few of them.
      std::this_thread::yield();
    }
  }
}

InputMessage pop_locked(detail::ChannelState& s) {
  InputMessage m = std::move(s.queue.front());
  s.queue.pop_front();
  s.queued.store(s.queue.size(), std::memory_order_relaxed);
  return m;
}

void add_sender(const std::shared_ptr<detail::ChannelState>& s) {
  if (!s)
    return;
  std::lock_guard lock(s->mutex);
  ++s->senders;
}

void drop_sender(const std::shared_ptr<detail::ChannelState>& s) {
  if (!s)
    return;
  std::lock_guard lock(s->mutex);
  if (--s->senders == 0)
    s->ready.notify_all();
}

}  // namespace

std::shared_ptr<InputCounter> make_input_counter(std::uint64_t session_id) {
  return std::make_shared<InputCounter>(session_id);
}

InputSender::InputSender(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {
  add_sender(state_);
}

InputSender::InputSender(const InputSender& other) : state_(other.state_) {
  add_sender(state_);
}

InputSender& InputSender::operator=(const InputSender& other) {
  if (this != &other) {
    add_sender(other.state_);
    drop_sender(state_);
    state_ = other.state_;
  }
  return *this;
}

InputSender::InputSender(InputSender&& other) noexcept : state_(std::move(other.state_)) {}

InputSender& InputSender::operator=(InputSender&& other) noexcept {
  if (this != &other) {
    drop_sender(state_);
    state_ = std::move(other.state_);
  }
  return *this;
}

InputSender::~InputSender() {
  drop_sender(state_);
}

bool InputSender::send(InputMessage message) const {
  if (!state_)
    return false;
  std::unique_lock lock(state_->mutex);
  if (!state_->receiver_alive) {
    lock.unlock();  // the message's own destructors run outside the lock
    return false;
  }
  state_->queue.push_back(std::move(message));
  state_->queued.store(state_->queue.size(), std::memory_order_release);
  if (state_->receiver_sleeping)
    state_->ready.notify_one();
  return true;
}

SendResult InputSender::send_session_input(const std::shared_ptr<InputCounter>& counter,
                                           InputAction action, std::uint64_t limit) const {
  const std::uint64_t before = counter->in_flight.fetch_add(1);
  if (before >= limit) {
    counter->in_flight.fetch_sub(1);
    return SendResult::over_limit;
  }
  if (!send(InputMessage{std::move(action), counter}))
    return SendResult::closed;
  return SendResult::sent;
}

bool InputSender::send_session_closed(std::uint64_t session_id) const {
  return send(InputMessage{SessionClosed{session_id}, nullptr});
}

bool InputSender::send_flush(FlushReply reply) const {
  return send(InputMessage{Flush{std::move(reply)}, nullptr});
}

InputReceiver::InputReceiver(std::shared_ptr<detail::ChannelState> state)
    : state_(std::move(state)) {}

InputReceiver& InputReceiver::operator=(InputReceiver&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

InputReceiver::~InputReceiver() {
  close();
}

void InputReceiver::close() {
  if (!state_)
    return;
  std::deque<InputMessage> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    dropped.swap(state_->queue);
    state_->queued.store(0, std::memory_order_relaxed);
  }
  state_.reset();
}

std::optional<InputMessage> InputReceiver::receive() {
  if (!state_)
    return std::nullopt;
  auto& s = *state_;
  spin_for_message(s);
  std::unique_lock lock(s.mutex);
  if (s.queue.empty() && s.senders != 0) {
    s.receiver_sleeping = true;
    s.ready.wait(lock, [&] { return !s.queue.empty() || s.senders == 0; });
    s.receiver_sleeping = false;
  }
  if (s.queue.empty())
    return std::nullopt;
  return pop_locked(s);
}

std::optional<InputMessage> InputReceiver::try_receive() {
  if (!state_)
    return std::nullopt;
  std::lock_guard lock(state_->mutex);
  if (state_->queue.empty())
    return std::nullopt;
  return pop_locked(*state_);
}

std::pair<InputSender, InputReceiver> make_input_channel() {
  auto state = std::make_shared<detail::ChannelState>();
  return {InputSender(state), InputReceiver(state)};
}

}  // namespace ov::input
