/*
 * Other threads queue pointers to items on their own stacks under one mutex, then sleep until the
 * main thread has run them or stop() drops them. One condition variable serves both directions,
 * waking the main thread for new work and callers for finished items. The stored thread id decides
 * who runs work directly and who waits.
 */
#include "input_sources/main_thread.h"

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

bool MainQueue::run_and_wait(std::function<void()> work) {
  if (is_main_thread()) {
    work();
    return true;
  }
  Item item{std::move(work)};
  std::unique_lock lock(mutex_);
  if (stopped_)
    return false;
  ++handed_over_;
  queue_.push_back(&item);
  cv_.notify_all();
  // The queue points at this stack frame's item, so returning before done is set would leave a
  // dangling pointer.
  cv_.wait(lock, [&] { return item.done; });
  return item.ran;
}

std::size_t MainQueue::run_pending() {
  std::size_t count = 0;
  for (;;) {
    Item* item = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty())
        return count;
      item = queue_.front();
      queue_.pop_front();
    }
    // Run without the mutex, since the work may call is_main_thread or run_and_wait, which lock
    // it.
    item->work();
    ++count;
    std::lock_guard lock(mutex_);
    item->ran = true;
    item->done = true;
    cv_.notify_all();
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
  for (Item* item : queue_)
    item->done = true;
  queue_.clear();
  cv_.notify_all();
}

std::size_t MainQueue::handed_over() const {
  std::lock_guard lock(mutex_);
  return handed_over_;
}

MainQueue& main_queue() {
  static MainQueue queue;
  return queue;
}

}  // namespace ov
