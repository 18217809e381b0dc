// The queue of edit operations waiting to be written to one phone: filled by the settings
// window's command handler, emptied by the phone's session task.
//
// Bounded and never blocking: a push to a full queue (8 waiting) or to a session that has gone
// is refused at once, which the window reads as a refused edit. The receiving end is a select
// source (async/select.h) beside the session's other events; it answers RecvCode::closed once
// the mirror that holds the sender is gone, and what was still waiting is dropped with it.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "async/receive.h"
#include "async/recv_error.h"
#include "async/watch.h"
#include "common/result.h"

namespace ov::preset_mirror {

inline constexpr std::size_t kOperationQueueCapacity = 8;

namespace queue_detail {
struct Shared {
  std::mutex mu;
  std::deque<nlohmann::json> waiting;  // guarded by mu
  bool sender_gone = false;            // guarded by mu
  bool receiver_gone = false;          // guarded by mu
};
}  // namespace queue_detail

struct OperationQueue;
OperationQueue make_operation_queue();

class OperationSender {
 public:
  OperationSender() = default;
  OperationSender(OperationSender&&) noexcept = default;
  OperationSender& operator=(OperationSender&& other) noexcept;
  OperationSender(const OperationSender&) = delete;
  OperationSender& operator=(const OperationSender&) = delete;
  ~OperationSender();

  // Queues one operation object. False when 8 are already waiting or the receiver is gone.
  [[nodiscard]] bool try_send(nlohmann::json operation);

  std::size_t waiting() const;

 private:
  friend OperationQueue make_operation_queue();
  void drop();

  std::shared_ptr<queue_detail::Shared> shared_;
  // Rung after every push; its receiver is the wake-up of OperationReceiver.
  WatchSender<std::uint64_t> bell_;
  std::uint64_t pushed_ = 0;
};

class OperationReceiver {
 public:
  using value_type = Result<nlohmann::json, RecvError>;

  OperationReceiver() = default;
  OperationReceiver(OperationReceiver&&) noexcept = default;
  OperationReceiver& operator=(OperationReceiver&& other) noexcept;
  OperationReceiver(const OperationReceiver&) = delete;
  OperationReceiver& operator=(const OperationReceiver&) = delete;
  ~OperationReceiver();

  // Select source: an operation is waiting, or the sender is gone.
  bool ready() const;
  // The oldest waiting operation; RecvCode::closed once the sender is gone (what was waiting
  // then is dropped with the session); RecvCode::empty when nothing waits. Never blocks.
  value_type take();

  template <class Token>
  auto async_wait_ready(Token&& token) {
    return bell_.async_wait_ready(std::forward<Token>(token));
  }

  // Awaits the next operation or the sender's drop.
  asio::awaitable<value_type> receive() { return receive_when_ready(*this); }

 private:
  friend OperationQueue make_operation_queue();
  void drop();

  std::shared_ptr<queue_detail::Shared> shared_;
  WatchReceiver<std::uint64_t> bell_;
};

struct OperationQueue {
  OperationSender sender;
  OperationReceiver receiver;
};

// A new, empty queue: the sender goes into the mirror, the receiver to the session task.
OperationQueue make_operation_queue();

}  // namespace ov::preset_mirror
