#include "input/input_channel.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace ov::input {

namespace detail {

// The queue is a linked list with many producers and one consumer (the list of D. Vyukov's
// "intrusive MPSC node-based queue"): a send is one atomic exchange and one store, so senders
// never wait for each other or for the receiver, and the receiver takes messages without a
// lock. The receiver sleeps on an atomic word (receiver_sleeping); a mutex guards the count of
// senders.
struct Node {
  std::atomic<Node*> next{nullptr};
  std::optional<InputMessage> message;  // empty in the list's first node
  Node* next_free = nullptr;            // in the pool
};

constexpr std::size_t kCacheLine = 64;

// Nodes are made by the senders' threads and finished with on the receiver's. Freed there,
// every node would go back to the allocator of another thread, which then takes a lock that
// both threads contend for on every message. The receiver hands finished nodes back here in
// batches instead, and senders take them from here.
class NodePool {
 public:
  ~NodePool() {
    release(free_);
    release(batch_);
  }

  // Any thread.
  Node* take() {
    {
      std::lock_guard lock(mutex_);
      if (free_ != nullptr) {
        Node* n = free_;
        free_ = n->next_free;
        --free_count_;
        n->next.store(nullptr, std::memory_order_relaxed);
        return n;
      }
    }
    return new Node;
  }

  // The receiver only. `n` holds no message.
  void give_back(Node* n) {
    n->next_free = batch_;
    batch_ = n;
    if (++batch_count_ < kBatch)
      return;
    Node* spill = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (free_count_ < kMostKept) {
        Node* last = batch_;
        while (last->next_free != nullptr)
          last = last->next_free;
        last->next_free = free_;
        free_ = batch_;
        free_count_ += batch_count_;
      } else {
        spill = batch_;
      }
    }
    release(spill);
    batch_ = nullptr;
    batch_count_ = 0;
  }

 private:
  static constexpr std::size_t kBatch = 32;
  static constexpr std::size_t kMostKept = 1024;

  static void release(Node* list) {
    while (list != nullptr) {
      Node* n = list;
      list = n->next_free;
      delete n;
    }
  }

  // Senders take from here on every send; the receiver writes its batch on every message. On
  // one cache line, each would take the line from the other's processor every time.
  alignas(kCacheLine) std::mutex mutex_;
  Node* free_ = nullptr;  // guarded by mutex_
  std::size_t free_count_ = 0;
  alignas(kCacheLine) Node* batch_ = nullptr;  // the receiver's, not yet handed back
  std::size_t batch_count_ = 0;
};

struct ChannelState {
  ChannelState() : head(new Node), tail(head) {}
  ~ChannelState() {
    while (auto m = pop()) {
    }
    delete head;
  }

  void push(Node* node) {
    Node* prev = tail.exchange(node, std::memory_order_acq_rel);
    prev->next.store(node, std::memory_order_seq_cst);
  }

  // Receiver only.
  std::optional<InputMessage> pop() {
    Node* next = head->next.load(std::memory_order_acquire);
    if (next == nullptr)
      return std::nullopt;
    std::optional<InputMessage> m = std::move(next->message);
    next->message.reset();
    pool.give_back(head);
    head = next;
    return m;
  }

  // Senders, after their push; `mutex_held` when the caller holds `mutex`.
  void wake_receiver(bool mutex_held = false) {
    if (receiver_sleeping.load(std::memory_order_seq_cst) == 1 &&
        receiver_sleeping.exchange(0, std::memory_order_seq_cst) == 1) {
      receiver_sleeping.notify_one();
    }
    // A receiver waiting with a deadline sleeps on the condition variable instead: it raised
    // its flag under the mutex before its last look at the queue, so taking the mutex here
    // means the notification cannot fall between that look and its sleep.
    if (timed_waiter.load(std::memory_order_seq_cst)) {
      if (mutex_held) {
        ready.notify_one();
      } else {
        std::lock_guard lock(mutex);
        ready.notify_one();
      }
    }
  }

  // Receiver only. A message whose sender is between its two steps shows up a moment later.
  bool has_message() const { return head->next.load(std::memory_order_seq_cst) != nullptr; }

  NodePool pool;  // declared first: the list's nodes go back to it while it still exists
  // The receiver's end, written for every message taken, on a line of its own: the senders'
  // fields below are touched by every send from another thread.
  alignas(kCacheLine) Node* head;
  alignas(kCacheLine) std::atomic<Node*> tail;

  std::atomic<bool> receiver_alive{true};
  std::atomic<int> sends_in_progress{0};  // lets close() wait for sends that saw it alive
  // 1 while the receiver sleeps or is about to: the word it waits on (std::atomic wait, a
  // futex on Linux). A sender that finds 1 sets 0 and wakes it. No mutex is taken on either
  // side: a sleeping receiver is woken by the sender's one system call and runs at once,
  // without first taking a lock the sender held.
  std::atomic<int> receiver_sleeping{0};
  std::atomic<bool> no_senders{false};

  InputStageObserver* observer = nullptr;  // benchmarks only

  alignas(kCacheLine) std::mutex mutex;
  std::size_t senders = 0;  // guarded by mutex
  // A receiver waiting with a deadline (receive_until), rare: only a text that waits for room.
  std::atomic<bool> timed_waiter{false};
  std::condition_variable ready;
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
  for (unsigned i = 1; !s.has_message(); ++i) {
    cpu_relax();
    if (i % 64 == 0) {
      if (std::chrono::steady_clock::now() >= until)
        return;
      // Leaves the processor to a thread that has work, on a machine with few of them.
      std::this_thread::yield();
    }
  }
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
  if (--s->senders == 0) {
    s->no_senders = true;
    s->wake_receiver(true);
  }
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
  auto& s = *state_;
  s.sends_in_progress.fetch_add(1, std::memory_order_seq_cst);
  if (!s.receiver_alive.load(std::memory_order_seq_cst)) {
    s.sends_in_progress.fetch_sub(1, std::memory_order_release);
    return false;
  }
  auto* node = s.pool.take();
  node->message.emplace(std::move(message));
  s.push(node);
  s.sends_in_progress.fetch_sub(1, std::memory_order_release);
  s.wake_receiver();
  return true;
}

SendResult InputSender::send_session_input(std::shared_ptr<InputCounter> counter,
                                           InputAction action, std::uint64_t limit) const {
  InputStageObserver* observer = state_ ? state_->observer : nullptr;
  if (observer)
    observer->entered();
  // A session at its limit is refused with a look at the count alone: under a flood this is
  // the common case, and it then leaves the count's cache line to the input thread.
  if (counter->in_flight.load(std::memory_order_relaxed) >= limit)
    return SendResult::over_limit;
  const std::uint64_t before = counter->in_flight.fetch_add(1);
  if (before >= limit) {
    counter->in_flight.fetch_sub(1);
    return SendResult::over_limit;
  }
  if (!send(InputMessage{std::move(action), std::move(counter)}))
    return SendResult::closed;
  if (observer)
    observer->queued();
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
  auto& s = *state_;
  s.receiver_alive.store(false, std::memory_order_seq_cst);
  // A send that saw the receiver alive finishes its push; later ones fail.
  while (s.sends_in_progress.load(std::memory_order_acquire) != 0)
    std::this_thread::yield();
  // Dropped here, so that a waiting flush sees its sender dropped now.
  while (auto m = s.pop()) {
  }
  state_.reset();
}

namespace {

std::optional<InputMessage> note_taken(detail::ChannelState& s, std::optional<InputMessage> m) {
  if (m && s.observer)
    s.observer->taken();
  return m;
}

}  // namespace

std::optional<InputMessage> InputReceiver::receive() {
  if (!state_)
    return std::nullopt;
  auto& s = *state_;
  auto taken = [&](std::optional<InputMessage> m) { return note_taken(s, std::move(m)); };
  if (auto m = s.pop())
    return taken(std::move(m));
  spin_for_message(s);
  if (auto m = s.pop())
    return taken(std::move(m));
  // The sleep flag is raised before the last look at the queue, and a sender looks at it after
  // its push (both sequentially consistent): either this look sees the message, or the sender
  // sees the flag and wakes the wait (which does not sleep once the flag has dropped).
  for (;;) {
    s.receiver_sleeping.store(1, std::memory_order_seq_cst);
    if (s.has_message() || s.no_senders.load(std::memory_order_seq_cst))
      break;
    s.receiver_sleeping.wait(1, std::memory_order_seq_cst);
  }
  s.receiver_sleeping.store(0, std::memory_order_relaxed);
  // Empty only when every sender is gone.
  return taken(s.pop());
}

std::optional<InputMessage> InputReceiver::receive_until(
    std::chrono::steady_clock::time_point deadline) {
  if (!state_)
    return std::nullopt;
  auto& s = *state_;
  if (auto m = s.pop())
    return note_taken(s, std::move(m));
  {
    std::unique_lock lock(s.mutex);
    s.timed_waiter.store(true, std::memory_order_seq_cst);
    s.ready.wait_until(lock, deadline, [&] {
      return s.has_message() || s.no_senders.load(std::memory_order_seq_cst);
    });
    s.timed_waiter.store(false, std::memory_order_relaxed);
  }
  return note_taken(s, s.pop());
}

bool InputReceiver::closed() const {
  if (!state_)
    return true;
  std::lock_guard lock(state_->mutex);
  return state_->senders == 0 && !state_->has_message();
}

std::optional<InputMessage> InputReceiver::try_receive() {
  if (!state_)
    return std::nullopt;
  return note_taken(*state_, state_->pop());
}

std::pair<InputSender, InputReceiver> make_input_channel(InputStageObserver* observer) {
  auto state = std::make_shared<detail::ChannelState>();
  state->observer = observer;
  return {InputSender(state), InputReceiver(state)};
}

}  // namespace ov::input
