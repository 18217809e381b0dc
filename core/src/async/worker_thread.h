// A named thread that runs the jobs handed to it one at a time, in the order they were posted:
// work that must not run on the network thread (reading a large preset snapshot, writing a file
// with its fsyncs) and, for files, must keep its order.
//
//   WorkerThread writer("ov-store");
//   writer.post([] { ... });   // any thread; never blocks
//   writer.wait_idle();        // blocks until every job posted before it has run
//
// Destroying it runs the jobs still queued, then joins the thread.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace ov {

class WorkerThread {
 public:
  // `name` is at most 15 characters, the system's limit for thread names.
  explicit WorkerThread(std::string name) : name_(std::move(name)) {
    thread_ = std::thread([this] { run(); });
  }
  ~WorkerThread() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mu_);
      jobs_.push_back(std::move(job));
    }
    wake_.notify_all();
  }

  // Blocks until every job posted before this call has run. Not from a job of this thread.
  void wait_idle() {
    std::unique_lock lock(mu_);
    const std::uint64_t target = posted_total_locked();
    idle_.wait(lock, [&] { return done_ >= target; });
  }

 private:
  std::uint64_t posted_total_locked() const { return done_ + running_ + jobs_.size(); }

  void run() {
    pthread_setname_np(pthread_self(), name_.c_str());
    std::unique_lock lock(mu_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty())
        return;  // stopping, and everything queued has run
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      running_ = 1;
      lock.unlock();
      job();
      job = nullptr;  // whatever the job held goes before it counts as done
      lock.lock();
      running_ = 0;
      ++done_;
      idle_.notify_all();
    }
  }

  std::string name_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> jobs_;
  std::uint64_t done_ = 0;
  std::uint64_t running_ = 0;
  bool stopping_ = false;
  std::thread thread_;  // last: it starts once everything above is in place
};

}  // namespace ov
