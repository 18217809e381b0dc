// A fair wait for the first of several events, for loops that race a frame read against
// timers, a close signal, a watch notification and channels.
//
//   ov::Deadline liveness(ex, now + 4s);
//   ov::Ticker status(ex, std::chrono::seconds(1));
//   auto ev = co_await ov::select(close_rx, liveness, probe_due ? &probe : nullptr, status,
//                                 mirror ? &watch_rx : nullptr, ov::FrameRead(reader, stream));
//   switch (ev.index()) { case 0: ... std::get<0>(ev) ... }
//
// Each argument is a source, or a pointer to one; a null pointer is a branch that is absent in
// this pass. The result is a std::variant whose alternative I holds the value of the I-th
// argument's take(). Every pass looks at the sources from a random starting point, so none of
// them has priority; select_from() takes the starting point from the caller (for tests).
//
// Nothing is lost to the race. A source hands out its value only through take(), which select
// calls for the one winner; the async waits of the other sources only say "ready" and are
// cancelled, and a wait that completed anyway has consumed nothing. A frame read keeps its
// progress in its FrameReader (frame/frame_reader.h), so a read that loses resumes later.
//
// A source S offers:
//   using value_type = ...;
//   bool ready() const;                      // take() would answer now
//   value_type take();                       // called only after ready() answered true
//   template <class Token> auto async_wait_ready(Token&&);  // void(std::error_code); completes
//                                            // when ready() may hold; honours per-operation
//                                            // (terminal) cancellation; consumes nothing
// Sources here: OneshotReceiver, WatchReceiver, BroadcastReceiver, Deadline, Ticker; and
// FrameRead in frame/frame_reader.h.
//
// Executors: the awaiting coroutine's executor must not run two handlers at once (one thread
// running the io_context, or a strand), as for any Asio per-operation cancellation. Sources
// woken from other threads post to that executor. Cancelling the awaiting coroutine itself
// (for instance from an outer parallel group) cancels every pending wait, consumes nothing and
// throws asio::system_error(operation_aborted), as any awaited Asio operation does.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <random>
#include <system_error>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/system_error.hpp>
#include <asio/use_awaitable.hpp>

#include "async/recv_error.h"
#include "common/fault.h"

namespace ov {

// A deadline as a select source: ready once the timer's clock reaches the expiry; take()
// leaves it ready (move the expiry to re-arm it). Timer: an asio::basic_waitable_timer.
template <class Timer>
class BasicDeadline {
 public:
  using value_type = Unit;
  using clock_type = typename Timer::clock_type;
  using time_point = typename clock_type::time_point;
  using duration = typename clock_type::duration;

  template <class Executor>
  explicit BasicDeadline(const Executor& ex, time_point at = time_point::max())
      : timer_(ex), at_(at) {}

  // A wait that is pending for a later expiry ends now, so that its waiter looks again; one
  // pending for an earlier expiry is left to end early (see selector.h).
  void expires_at(time_point at) {
    if (at < at_)
      timer_.cancel();
    at_ = at;
  }
  void expires_after(duration d) { expires_at(clock_type::now() + d); }
  time_point expiry() const { return at_; }

  bool ready() const { return clock_type::now() >= at_; }
  Unit take() { return {}; }

  template <class Token>
  auto async_wait_ready(Token&& token) {
    timer_.expires_at(at_);
    return timer_.async_wait(std::forward<Token>(token));
  }

 private:
  Timer timer_;
  time_point at_;
};

// A periodic tick as a select source: the first tick is due at construction, then one every
// period. A tick that is late is delivered at once rather than skipped, so a loop that was busy
// for three periods sees three ticks in a row.
template <class Timer>
class BasicTicker {
 public:
  using value_type = Unit;
  using clock_type = typename Timer::clock_type;
  using time_point = typename clock_type::time_point;
  using duration = typename clock_type::duration;

  template <class Executor>
  BasicTicker(const Executor& ex, duration period)
      : timer_(ex), period_(period), next_(clock_type::now()) {}

  time_point next_tick() const { return next_; }

  bool ready() const { return clock_type::now() >= next_; }
  Unit take() {
    next_ += period_;
    return {};
  }

  template <class Token>
  auto async_wait_ready(Token&& token) {
    timer_.expires_at(next_);
    return timer_.async_wait(std::forward<Token>(token));
  }

 private:
  Timer timer_;
  duration period_;
  time_point next_;
};

using Deadline = BasicDeadline<asio::steady_timer>;
using Ticker = BasicTicker<asio::steady_timer>;

namespace async_detail {

template <class A>
using source_t = std::remove_pointer_t<std::remove_cvref_t<A>>;

template <class S>
S* source_ptr(S& s) {
  return &s;
}
template <class S>
S* source_ptr(S* s) {
  return s;
}

// Runs f.template operator()<I>() for the one I equal to i.
template <std::size_t... I, class F>
void at_index(std::size_t i, std::index_sequence<I...>, F&& f) {
  ((i == I ? (f.template operator()<I>(), 0) : 0), ...);
}

// Waits until the first of the present sources' async_wait_ready completes, cancels the other
// waits and completes once all of them have finished (so none outlives the call).
template <class Handler, class Executor, std::size_t N>
struct AnyWait {
  AnyWait(Handler h, Executor e) : handler(std::move(h)), ex(std::move(e)) {}

  Handler handler;
  Executor ex;
  std::array<asio::cancellation_signal, N> signals;
  std::size_t pending = 1;  // one extra for the initiation itself
  bool fired = false;
  std::error_code outer;  // operation_aborted once the caller cancelled

  void done(std::size_t index) {
    if (!fired) {
      fired = true;
      for (std::size_t j = 0; j < N; ++j)
        if (j != index)
          signals[j].emit(asio::cancellation_type::terminal);
    }
    if (--pending == 0)
      finish();
  }

  void finish() {
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected())
      slot.clear();
    asio::post(ex, [h = std::move(handler), ec = outer]() mutable { std::move(h)(ec); });
  }
};

template <class State>
struct AnySub {
  std::shared_ptr<State> state;
  std::size_t index;

  using executor_type = decltype(std::declval<State&>().ex);
  executor_type get_executor() const noexcept { return state->ex; }
  using cancellation_slot_type = asio::cancellation_slot;
  cancellation_slot_type get_cancellation_slot() const noexcept {
    return state->signals[index].slot();
  }
  void operator()(std::error_code) { state->done(index); }
};

template <class... S>
struct WaitAnyInit {
  template <class Handler>
  void operator()(Handler handler, std::tuple<S*...> sources) const {
    constexpr std::size_t n = sizeof...(S);
    auto ex = asio::get_associated_executor(handler);
    using State = AnyWait<Handler, decltype(ex), n>;
    auto state = std::make_shared<State>(std::move(handler), ex);
    auto slot = asio::get_associated_cancellation_slot(state->handler);
    if (slot.is_connected()) {
      slot.assign([raw = state.get()](asio::cancellation_type type) {
        raw->outer = asio::error::operation_aborted;
        for (auto& s : raw->signals)
          s.emit(type);
      });
    }
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (
          [&] {
            auto* src = std::get<I>(sources);
            if (src == nullptr || state->fired)
              return;
            ++state->pending;
            src->async_wait_ready(AnySub<State>{state, I});
          }(),
          ...);
    }
    (std::make_index_sequence<n>{});
    if (--state->pending == 0)
      state->finish();
  }
};

template <class... S, class Token>
auto async_wait_any(std::tuple<S*...> sources, Token&& token) {
  return asio::async_initiate<Token, void(std::error_code)>(WaitAnyInit<S...>{}, token,
                                                            std::move(sources));
}

inline std::size_t random_start(std::size_t n) {
  thread_local std::minstd_rand engine{std::random_device{}()};
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(engine);
}

// Looks at the present sources from index `first` on and takes the value of the first ready
// one into `out`. At least one source must be present.
template <class Out, class... S>
void take_first_ready(std::size_t first, std::tuple<S*...>& sources, std::optional<Out>& out) {
  constexpr std::size_t n = sizeof...(S);
  bool any_present = false;
  for (std::size_t k = 0; k < n && !out; ++k) {
    at_index((first + k) % n, std::make_index_sequence<n>{}, [&]<std::size_t I>() {
      auto* src = std::get<I>(sources);
      if (src == nullptr)
        return;
      any_present = true;
      if (src->ready())
        out.emplace(std::in_place_index<I>, src->take());
    });
  }
  if (!any_present)
    fault("select with no source present");
}

}  // namespace async_detail

template <class... A>
using SelectResult = std::variant<typename async_detail::source_t<A>::value_type...>;

// Waits for the first ready source, looking at them from index `first` on, and takes its value.
template <class... A>
asio::awaitable<SelectResult<A...>> select_from(std::size_t first, A&&... args) {
  constexpr std::size_t n = sizeof...(A);
  static_assert(n > 0, "select needs at least one source");
  std::tuple<async_detail::source_t<A>*...> sources{async_detail::source_ptr(args)...};
  for (;;) {
    std::optional<SelectResult<A...>> out;
    async_detail::take_first_ready(first, sources, out);
    if (out)
      co_return std::move(*out);
    auto [ec] = co_await async_detail::async_wait_any(
        sources, asio::experimental::as_tuple(asio::use_awaitable));
    if (ec)
      throw asio::system_error(ec);
  }
}

// select_from with a random starting point in every call.
template <class... A>
asio::awaitable<SelectResult<A...>> select(A&&... args) {
  co_return co_await select_from(async_detail::random_start(sizeof...(A)),
                                 std::forward<A>(args)...);
}

}  // namespace ov
