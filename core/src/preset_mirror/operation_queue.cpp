/*
 * Connects two owners of one shared deque: the sender pushes at the back, the receiver takes from
 * the front, and one mutex guards the deque and both gone flags. An end that is destroyed or
 * assigned over raises its flag and empties the deque, so the other end gets a refusal or a closed
 * answer from then on. The bell lives outside the shared block and serves only to wake a waiting
 * receiver; what it finds is decided by the deque and the flags.
 */
#include "preset_mirror/operation_queue.h"

namespace ov::preset_mirror {

// The bell has an unseen change exactly while operations wait: every push rings it, and the
// take that empties the queue marks it seen, both under the queue's mutex.

OperationSender& OperationSender::operator=(OperationSender&& other) noexcept {
  if (this != &other) {
    // The queue held until now is closed first, otherwise its receiver would never learn that its
    // sender is gone.
    drop();
    shared_ = std::move(other.shared_);
    bell_ = std::move(other.bell_);
    pushed_ = other.pushed_;
  }
  return *this;
}

OperationSender::~OperationSender() {
  drop();
}

void OperationSender::drop() {
  if (!shared_)
    return;
  std::deque<nlohmann::json> dropped;  // freed outside the lock
  {
    std::lock_guard lock(shared_->mu);
    shared_->sender_gone = true;
    dropped.swap(shared_->waiting);
  }
  shared_.reset();
  // Comes after sender_gone is set, so a receiver woken by this finds the flag already raised.
  bell_ = WatchSender<std::uint64_t>();  // wakes the receiver, which then answers closed
}

bool OperationSender::try_send(nlohmann::json operation) {
  if (!shared_)
    return false;
  std::lock_guard lock(shared_->mu);
  // With 8 waiting the ninth is refused and the deque stays as it was.
  if (shared_->receiver_gone || shared_->waiting.size() >= kOperationQueueCapacity)
    return false;
  shared_->waiting.push_back(std::move(operation));
  bell_.set(++pushed_);
  return true;
}

std::size_t OperationSender::waiting() const {
  if (!shared_)
    return 0;
  std::lock_guard lock(shared_->mu);
  return shared_->waiting.size();
}

OperationReceiver& OperationReceiver::operator=(OperationReceiver&& other) noexcept {
  if (this != &other) {
    drop();
    shared_ = std::move(other.shared_);
    bell_ = std::move(other.bell_);
  }
  return *this;
}

OperationReceiver::~OperationReceiver() {
  drop();
}

void OperationReceiver::drop() {
  if (!shared_)
    return;
  std::deque<nlohmann::json> dropped;
  {
    std::lock_guard lock(shared_->mu);
    shared_->receiver_gone = true;
    dropped.swap(shared_->waiting);
  }
  shared_.reset();
}

bool OperationReceiver::ready() const {
  // A receiver without a queue counts as ready because take answers closed at once; a wait here
  // would have nothing to end it.
  if (!shared_)
    return true;
  std::lock_guard lock(shared_->mu);
  return !shared_->waiting.empty() || shared_->sender_gone;
}

OperationReceiver::value_type OperationReceiver::take() {
  if (!shared_)
    return RecvError{RecvCode::closed};
  std::lock_guard lock(shared_->mu);
  // Tested before emptiness: the sender's drop also clears the deque, so the other order would
  // answer empty instead of closed.
  if (shared_->sender_gone)
    return RecvError{RecvCode::closed};
  if (shared_->waiting.empty())
    return RecvError{RecvCode::empty};
  nlohmann::json operation = std::move(shared_->waiting.front());
  shared_->waiting.pop_front();
  // With two waiting, the first take leaves the bell unseen, so the next wait returns at once for
  // the second.
  if (shared_->waiting.empty())
    (void)bell_.take();
  return operation;
}

OperationQueue make_operation_queue() {
  auto shared = std::make_shared<queue_detail::Shared>();
  auto [bell_tx, bell_rx] = make_watch<std::uint64_t>(0);
  OperationQueue q;
  q.sender.shared_ = shared;
  q.sender.bell_ = std::move(bell_tx);
  q.receiver.shared_ = std::move(shared);
  q.receiver.bell_ = std::move(bell_rx);
  return q;
}

}  // namespace ov::preset_mirror
