// Shared machinery of the async building blocks: one mutex, a condition variable for plain
// threads and a list of Asio waiters. Not for direct use outside core/src/async.
//
// Waking never runs a handler on the waking thread: each waiter's handler is posted to the
// executor it is associated with, so a plain thread may wake a coroutine that runs on an
// io_context. A waiter that is cancelled (per-operation cancellation) takes itself off the
// list under the mutex; whichever of "wake" and "cancel" removes it first completes it, once.
//
// A channel end may outlive the io_context its waiter belongs to (a sender kept by a longer-
// lived record). Each waiter is therefore known to a service of its execution context; when
// the context shuts down it destroys the waiting handlers, as Asio does with its own pending
// operations, and a later wake finds the waiter abandoned instead of posting to a dead context.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/error.hpp>
#include <asio/execution/context.hpp>
#include <asio/execution_context.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/query.hpp>

namespace ov::async_detail {

class WaitOp {
 public:
  virtual ~WaitOp() = default;
  // Posts the handler with `ec` to its executor. Called at most once, without the core's lock.
  virtual void complete(std::error_code ec) = 0;
  // Destroys the handler unrun; the execution context is shutting down.
  virtual void abandon() = 0;
};

// Knows the waiters of one execution context, so that its shutdown can abandon them.
class WaiterService final : public asio::execution_context::service {
 public:
  using key_type = WaiterService;
  static inline asio::execution_context::id id;

  explicit WaiterService(asio::execution_context& ctx) : asio::execution_context::service(ctx) {}

  void add(const std::shared_ptr<WaitOp>& op) {
    std::lock_guard lock(mu_);
    if (ops_.size() >= prune_at_) {
      std::erase_if(ops_, [](const std::weak_ptr<WaitOp>& w) { return w.expired(); });
      prune_at_ = std::max<std::size_t>(64, ops_.size() * 2);
    }
    ops_.push_back(op);
  }

 private:
  void shutdown() override {
    std::vector<std::weak_ptr<WaitOp>> ops;
    {
      std::lock_guard lock(mu_);
      ops.swap(ops_);
    }
    for (auto& w : ops)
      if (auto op = w.lock())
        op->abandon();
  }

  std::mutex mu_;
  std::vector<std::weak_ptr<WaitOp>> ops_;
  std::size_t prune_at_ = 64;
};

// The execution context behind an executor, when it has one (a strand or io_context executor).
template <class Executor>
asio::execution_context* context_of(const Executor& ex) {
  if constexpr (requires { asio::query(ex, asio::execution::context); }) {
    return &asio::query(ex, asio::execution::context);
  } else if constexpr (requires { ex.context(); }) {
    return &ex.context();
  } else {
    return nullptr;
  }
}

struct WaitCore {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::shared_ptr<WaitOp>> waiters;  // guarded by mu

  // Wakes every plain-thread and async waiter. Takes a held lock on mu and releases it.
  void wake_all(std::unique_lock<std::mutex>& lock) {
    auto ops = std::move(waiters);
    waiters.clear();
    lock.unlock();
    cv.notify_all();
    for (auto& op : ops)
      op->complete({});
  }

  // Under mu: true when `op` was still waiting (and is now off the list).
  bool remove(const WaitOp* op) {
    auto it = std::find_if(waiters.begin(), waiters.end(),
                           [op](const std::shared_ptr<WaitOp>& w) { return w.get() == op; });
    if (it == waiters.end())
      return false;
    waiters.erase(it);
    return true;
  }
};

template <class Handler>
class WaitOpImpl final : public WaitOp, public std::enable_shared_from_this<WaitOpImpl<Handler>> {
 public:
  explicit WaitOpImpl(Handler handler)
      : handler_(std::move(handler)),
        work_(asio::make_work_guard(asio::get_associated_executor(*handler_))),
        slot_(asio::get_associated_cancellation_slot(*handler_)) {}

  // Called once, right after construction.
  void register_with_context() {
    if (auto* ctx = context_of(work_.get_executor()))
      asio::use_service<WaiterService>(*ctx).add(this->shared_from_this());
  }

  void complete(std::error_code ec) override {
    std::lock_guard lock(mu_);
    if (!handler_ || posted_)
      return;  // abandoned, or already on its way
    posted_ = true;
    asio::post(work_.get_executor(),
               [self = this->shared_from_this(), ec]() mutable { self->finish(ec); });
  }

  void abandon() override {
    std::optional<Handler> dropped;
    {
      std::lock_guard lock(mu_);
      if (!handler_ || posted_)
        return;  // a posted completion is destroyed by the context
      if (slot_.is_connected())
        slot_.clear();
      dropped.emplace(std::move(*handler_));
      handler_.reset();
      work_.reset();
    }
  }

  // Called under the core's lock, on the initiating thread (the handler's own executor), which
  // is where cancellation is emitted and where finish() clears the slot.
  void watch_cancellation(const std::shared_ptr<WaitCore>& core) {
    if (!slot_.is_connected())
      return;
    slot_.assign([weak_core = std::weak_ptr<WaitCore>(core),
                  weak_op = std::weak_ptr<WaitOpImpl>(this->shared_from_this())](
                     asio::cancellation_type type) {
      if ((type & (asio::cancellation_type::terminal | asio::cancellation_type::partial |
                   asio::cancellation_type::total)) == asio::cancellation_type::none)
        return;
      auto c = weak_core.lock();
      auto op = weak_op.lock();
      if (!c || !op)
        return;
      std::unique_lock lock(c->mu);
      if (!c->remove(op.get()))
        return;  // already woken; its completion is on the way
      lock.unlock();
      op->complete(asio::error::operation_aborted);
    });
  }

 private:
  void finish(std::error_code ec) {
    std::optional<Handler> handler;
    {
      std::lock_guard lock(mu_);
      if (slot_.is_connected())
        slot_.clear();
      handler.emplace(std::move(*handler_));
      handler_.reset();
      work_.reset();
    }
    std::move (*handler)(ec);
  }

  std::mutex mu_;
  std::optional<Handler> handler_;  // empty once run or abandoned
  bool posted_ = false;
  asio::executor_work_guard<asio::associated_executor_t<Handler>> work_;
  asio::cancellation_slot slot_;
};

// Completes `token` (signature void(std::error_code)) once `ready()` holds. `ready` is
// evaluated under core->mu, at initiation and after each wake; the owner calls wake_all after
// every change that can make it true. Completion is always posted, never inline.
template <class Core, class Ready, class Token>
auto async_wait_ready(std::shared_ptr<Core> core, Ready ready, Token&& token) {
  return asio::async_initiate<Token, void(std::error_code)>(
      [](auto handler, std::shared_ptr<Core> c, Ready is_ready) {
        using Op = WaitOpImpl<decltype(handler)>;
        auto op = std::make_shared<Op>(std::move(handler));
        op->register_with_context();
        std::unique_lock lock(c->mu);
        if (is_ready()) {
          lock.unlock();
          op->complete({});
          return;
        }
        c->waiters.push_back(op);
        op->watch_cancellation(c);
      },
      token, std::move(core), std::move(ready));
}

}  // namespace ov::async_detail
