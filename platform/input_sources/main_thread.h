// Handing work to the main thread and waiting for it, as the keyboard-layout calls need: the
// system's input-source services may only run there.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace ov {

class MainThread {
 public:
  virtual ~MainThread() = default;
  virtual bool is_main_thread() const = 0;
  // Runs work on the main thread and returns after it ran; false when the main thread no
  // longer takes work (the work did not run).
  virtual bool run_and_wait(std::function<void()> work) = 0;
};

// On the main thread: runs fn at once (never waiting on itself). Elsewhere: hands fn to the
// main thread and waits. The result is none only when the main thread no longer takes work.
template <class F>
auto run_on_main(MainThread& main, F&& fn) -> std::optional<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  if (main.is_main_thread())
    return std::optional<R>(fn());
  std::optional<R> slot;
  main.run_and_wait([&] { slot.emplace(fn()); });
  return slot;
}

// A queue of work that the main thread's event loop runs.
class MainQueue final : public MainThread {
 public:
  // The constructing thread is the main thread until bind_to_current_thread says otherwise.
  MainQueue();

  void bind_to_current_thread();
  bool is_main_thread() const override;
  // Called on the main thread itself it runs the work directly.
  bool run_and_wait(std::function<void()> work) override;

  // Main-thread side: runs the work queued so far; returns how many items ran.
  std::size_t run_pending();
  // Main-thread side: runs work as it arrives until stop().
  void run_until_stopped();
  // Refuses further work and wakes run_until_stopped; queued work that has not run is
  // dropped and its callers return false.
  void stop();
  // How many items were handed over from other threads (for tests).
  std::size_t handed_over() const;

 private:
  struct Item {
    std::function<void()> work;
    bool done = false;
    bool ran = false;
  };

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::thread::id main_id_;
  std::deque<Item*> queue_;
  bool stopped_ = false;
  std::size_t handed_over_ = 0;
};

// The process's main queue; the shell binds it to its main thread and drains it in its event
// loop.
MainQueue& main_queue();

}  // namespace ov
