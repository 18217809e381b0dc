// Handing work to the main thread, as the keyboard-layout calls need: the system's input-source
// services may only run there. Work is handed over and never waited for: the threads that hand
// it over serve phones (the link's thread, the input thread), and a busy main thread must not
// hold them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace ov {

class MainThread {
 public:
  virtual ~MainThread() = default;
  virtual bool is_main_thread() const = 0;
  // Queues work for the main thread and returns at once; false when the main thread no longer
  // takes work (the work will not run).
  virtual bool post(std::function<void()> work) = 0;
};

// A queue of work that the main thread's event loop runs.
class MainQueue final : public MainThread {
 public:
  // The constructing thread is the main thread until bind_to_current_thread says otherwise.
  MainQueue();

  void bind_to_current_thread();
  bool is_main_thread() const override;
  bool post(std::function<void()> work) override;

  // Main-thread side: runs the work queued so far; returns how many items ran.
  std::size_t run_pending();
  // Main-thread side: runs work as it arrives until stop().
  void run_until_stopped();
  // Refuses further work and wakes run_until_stopped; queued work that has not run is dropped.
  void stop();
  // How many items were handed over (for tests).
  std::size_t handed_over() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::thread::id main_id_;
  std::deque<std::function<void()>> queue_;
  bool stopped_ = false;
  std::size_t handed_over_ = 0;
};

// The process's main queue; the link host binds it to its main thread and drains it in its
// loop.
MainQueue& main_queue();

}  // namespace ov
