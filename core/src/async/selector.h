// The fair wait of select.h for a loop that waits on the same sources pass after pass.
//
//   ov::Selector<3> wait;
//   for (;;) {
//     auto ev = co_await wait.next(close_rx, liveness, ov::FrameRead(reader, stream));
//     ...
//   }
//   co_await wait.cancel();  // before any of the sources goes away
//
// select() cancels every losing wait and sets it up again in the next pass, which for a loop
// that handles thousands of frames a second means re-arming timers, registering channel waits
// and cancelling them again for every frame. A Selector keeps a wait that lost: it stays armed
// and, when it completes, only marks its source for another look. A timer wait set for an
// expiry that has since moved later ends early and is simply set up again, so moving a
// deadline forward on every frame costs nothing.
//
// The rules of select() hold (random starting point each pass, a value only through take(),
// nothing consumed by a wait, an absent source is a null pointer), plus:
// - Position I names the same source object (or null) in every call; a FrameRead may be a new
//   temporary each time, since its wait keeps only the reader and the stream.
// - Await cancel() before any source with a pending wait is destroyed. The destructor also
//   cancels what is pending, which is enough for sources whose waits keep no pointers into
//   the caller's data (timers, channel receivers) but not for a frame read.
// - One next() or cancel() at a time, on one executor that does not run two handlers at once.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <system_error>
#include <tuple>
#include <utility>
#include <variant>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/system_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "async/detail/wait_core.h"
#include "async/select.h"
#include "common/fault.h"

namespace ov {

namespace async_detail {

// The one resumption a Selector waits for, type-erased. Running it clears the caller's
// cancellation slot first, so that no later cancellation reaches a finished wait.
class SelectorWake {
 public:
  virtual ~SelectorWake() = default;
  virtual void run(std::error_code ec) = 0;
};

template <class Handler>
class SelectorWakeImpl final : public SelectorWake {
 public:
  explicit SelectorWakeImpl(Handler h)
      : handler_(std::move(h)), slot_(asio::get_associated_cancellation_slot(handler_)) {}
  void run(std::error_code ec) override {
    if (slot_.is_connected())
      slot_.clear();
    std::move(handler_)(ec);
  }
  Handler& handler() { return handler_; }
  asio::cancellation_slot& slot() { return slot_; }

 private:
  Handler handler_;
  asio::cancellation_slot slot_;
};

template <std::size_t N>
struct SelectorCore {
  std::array<bool, N> pending{};
  std::array<asio::cancellation_signal, N> signals;
  bool completed = false;  // a wait finished since the sources were last looked at
  bool stopping = false;   // cancel(), the caller's cancellation or the end: re-arm nothing
  std::unique_ptr<SelectorWake> waiter;

  bool any_pending() const {
    for (bool p : pending)
      if (p)
        return true;
    return false;
  }

  void cancel_pending() {
    for (std::size_t i = 0; i < N; ++i)
      if (pending[i])
        signals[i].emit(asio::cancellation_type::terminal);
  }

  // A stopping core resumes its waiter only once nothing is pending any more, so that no wait
  // outlives the call that stopped it.
  void wake() {
    if (!waiter || (stopping && any_pending()))
      return;
    auto w = std::move(waiter);
    w->run(stopping ? std::error_code(asio::error::operation_aborted) : std::error_code{});
  }

  void on_completed(std::size_t index) {
    pending[index] = false;
    completed = true;
    wake();
  }
};

// Lets the execution context's shutdown destroy a waiting coroutine that nothing will resume
// any more (the coroutine's frame owns the Selector, which owns the waiter).
template <std::size_t N>
class SelectorAbandon final : public WaitOp {
 public:
  explicit SelectorAbandon(std::weak_ptr<SelectorCore<N>> core) : core_(std::move(core)) {}
  void complete(std::error_code) override {}
  void abandon() override {
    if (auto core = core_.lock()) {
      core->stopping = true;
      auto dropped = std::move(core->waiter);
    }
  }

 private:
  std::weak_ptr<SelectorCore<N>> core_;
};

template <std::size_t N, class Executor>
struct SelectorSub {
  std::shared_ptr<SelectorCore<N>> core;
  std::size_t index;
  Executor ex;

  using executor_type = Executor;
  executor_type get_executor() const noexcept { return ex; }
  using cancellation_slot_type = asio::cancellation_slot;
  cancellation_slot_type get_cancellation_slot() const noexcept {
    return core->signals[index].slot();
  }
  void operator()(std::error_code) { core->on_completed(index); }
};

// Completes when a pending wait completes; with operation_aborted once the caller's
// cancellation (or cancel()) has stopped every pending wait. Never completes inline.
template <std::size_t N>
struct SelectorWakeInit {
  template <class Handler>
  void operator()(Handler handler, std::shared_ptr<SelectorCore<N>> core) const {
    auto ex = asio::get_associated_executor(handler);
    auto impl = std::make_unique<SelectorWakeImpl<Handler>>(std::move(handler));
    if (impl->slot().is_connected()) {
      impl->slot().assign(
          [weak = std::weak_ptr<SelectorCore<N>>(core), ex](asio::cancellation_type type) {
            if ((type & (asio::cancellation_type::terminal | asio::cancellation_type::partial |
                         asio::cancellation_type::total)) == asio::cancellation_type::none)
              return;
            auto c = weak.lock();
            if (!c)
              return;
            c->stopping = true;
            c->cancel_pending();
            // Resumed from the executor, not from inside this slot's own handler.
            asio::post(ex, [c] { c->wake(); });
          });
    }
    core->waiter = std::move(impl);
    if (!core->any_pending())
      asio::post(ex, [core] { core->wake(); });
  }
};

template <std::size_t N, class Token>
auto async_selector_wake(std::shared_ptr<SelectorCore<N>> core, Token&& token) {
  return asio::async_initiate<Token, void(std::error_code)>(SelectorWakeInit<N>{}, token,
                                                            std::move(core));
}

}  // namespace async_detail

template <std::size_t N>
class Selector {
 public:
  Selector() : core_(std::make_shared<async_detail::SelectorCore<N>>()) {}
  ~Selector() {
    core_->stopping = true;
    core_->cancel_pending();
  }
  Selector(const Selector&) = delete;
  Selector& operator=(const Selector&) = delete;

  // Waits for the first ready source, looking at them from a random starting point.
  template <class... A>
  asio::awaitable<SelectResult<A...>> next(A&&... args) {
    return next_from(async_detail::random_start(N), std::forward<A>(args)...);
  }

  // next() looking from index `first` on (for tests).
  template <class... A>
  asio::awaitable<SelectResult<A...>> next_from(std::size_t first, A&&... args) {
    static_assert(sizeof...(A) == N, "a Selector<N> waits on N sources");
    std::tuple<async_detail::source_t<A>*...> sources{async_detail::source_ptr(args)...};
    auto ex = co_await asio::this_coro::executor;
    auto& core = *core_;
    if (!abandon_) {
      abandon_ = std::make_shared<async_detail::SelectorAbandon<N>>(core_);
      if (auto* ctx = async_detail::context_of(ex))
        asio::use_service<async_detail::WaiterService>(*ctx).add(abandon_);
    }
    if (core.stopping)
      fault("Selector used after cancel()");
    for (;;) {
      core.completed = false;
      std::optional<SelectResult<A...>> out;
      async_detail::take_first_ready(first, sources, out);
      if (out)
        co_return std::move(*out);
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        (
            [&] {
              auto* src = std::get<I>(sources);
              if (src == nullptr || core.pending[I])
                return;
              core.pending[I] = true;
              src->async_wait_ready(async_detail::SelectorSub<N, decltype(ex)>{core_, I, ex});
            }(),
            ...);
      }
      (std::make_index_sequence<N>{});
      auto [ec] = co_await async_detail::async_selector_wake(
          core_, asio::experimental::as_tuple(asio::use_awaitable));
      if (ec)
        throw asio::system_error(ec);
    }
  }

  // Stops every pending wait and returns once all of them have finished. The Selector is
  // done afterwards.
  asio::awaitable<void> cancel() {
    core_->stopping = true;
    if (!core_->any_pending())
      co_return;
    core_->cancel_pending();
    (void)co_await async_detail::async_selector_wake(
        core_, asio::experimental::as_tuple(asio::use_awaitable));
  }

 private:
  std::shared_ptr<async_detail::SelectorCore<N>> core_;
  std::shared_ptr<async_detail::WaitOp> abandon_;
};

}  // namespace ov
