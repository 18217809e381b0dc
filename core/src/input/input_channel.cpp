#include "input/input_channel.h"

namespace ov::input {

namespace detail {

struct ChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<InputMessage> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
};

}  // namespace detail

namespace {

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
  }
  state_.reset();
}

std::optional<InputMessage> InputReceiver::receive() {
  if (!state_)
    return std::nullopt;
  std::unique_lock lock(state_->mutex);
  state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
  if (state_->queue.empty())
    return std::nullopt;
  InputMessage m = std::move(state_->queue.front());
  state_->queue.pop_front();
  return m;
}

std::optional<InputMessage> InputReceiver::try_receive() {
  if (!state_)
    return std::nullopt;
  std::lock_guard lock(state_->mutex);
  if (state_->queue.empty())
    return std::nullopt;
  InputMessage m = std::move(state_->queue.front());
  state_->queue.pop_front();
  return m;
}

std::pair<InputSender, InputReceiver> make_input_channel() {
  auto state = std::make_shared<detail::ChannelState>();
  return {InputSender(state), InputReceiver(state)};
}

}  // namespace ov::input
