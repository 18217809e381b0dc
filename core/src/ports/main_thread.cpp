/*
 * Passes work between threads through a mutex-guarded queue: post appends and wakes the waiting
 * loop, and the draining thread takes items out oldest first. Stopping is final, as nothing sets
 * stopped_ back.
 */
#include "ports/main_thread.h"

namespace ov {

MainQueue::MainQueue() : main_id_(std::this_thread::get_id()) {}

void MainQueue::bind_to_current_thread() {
  std::lock_guard lock(mutex_);
  main_id_ = std::this_thread::get_id();
}

bool MainQueue::is_main_thread() const {
  std::lock_guard lock(mutex_);
  return main_id_ == std::this_thread::get_id();
}

bool MainQueue::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  if (stopped_)
    return false;
  ++handed_over_;
  queue_.push_back(std::move(work));
  cv_.notify_all();
  return true;
}

std::size_t MainQueue::run_pending() {
  std::size_t count = 0;
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty())
        return count;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs unlocked, so work may itself post or call stop; what it posts runs in this same call
    // and is counted.
    work();
    ++count;
  }
}

void MainQueue::run_until_stopped() {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return stopped_ || !queue_.empty(); });
      if (stopped_)
        return;
    }
    run_pending();
  }
}

void MainQueue::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  queue_.clear();
  cv_.notify_all();
}

std::size_t MainQueue::handed_over() const {
  std::lock_guard lock(mutex_);
  return handed_over_;
}

MainQueue& main_queue() {
  // Built on first use, so the first caller's thread is the main one until bind_to_current_thread
  // is called.
  static MainQueue queue;
  return queue;
}

}  // namespace ov
