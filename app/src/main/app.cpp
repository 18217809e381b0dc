/*
 * Runs the program's background work and takes it down in a fixed order. One thread drives the
 * io_context, kept alive by a work guard; blocking work gets detached threads, counted under one
 * mutex. The destructor waits for that count to reach zero before it stops the runtime, then frees
 * the App and joins the input thread.
 */
#include "main/app.h"

#include <pthread.h>

#include "common/short_slices.h"

namespace ov::app {

AppHandle::AppHandle(shell::Shell& shell, Services services, ProgramOptions options)
    : shell_(shell),
      services_(std::move(services)),
      options_(std::move(options)),
      runtime_(std::make_unique<asio::io_context>()),
      work_(asio::make_work_guard(*runtime_)) {}

AppHandle::~AppHandle() {
  {
    std::unique_lock lock(blocking_mutex_);
    stopping_ = true;
    blocking_done_.notify_all();
    blocking_done_.wait(lock, [this] { return blocking_ == 0; });
  }
  work_.reset();
  runtime_->stop();
  if (runtime_thread_.joinable())
    runtime_thread_.join();
  // The tasks' frames hold the server; with them and the App gone, the input channel closes
  // and the input thread ends.
  runtime_.reset();
  app_ = nullptr;
  app_holder_.reset();
  if (input_thread_.joinable())
    input_thread_.join();
}

void AppHandle::set_app(std::shared_ptr<App> app) {
  app_holder_ = std::move(app);
  app_ = app_holder_.get();
}

void AppHandle::start_runtime() {
  std::call_once(runtime_started_, [this] {
    runtime_thread_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "ov-runtime");
      (void)ask_for_short_slices();  // the phones' sessions read their frames here
      runtime_->run();
    });
  });
}

void AppHandle::spawn_blocking(std::function<void()> work) {
  {
    std::lock_guard lock(blocking_mutex_);
    // Counted before the thread exists, so a destructor that runs in between still waits for this
    // work.
    ++blocking_;
  }
  std::thread([this, work = std::move(work)] {
    pthread_setname_np(pthread_self(), "ov-blocking");
    work();
    std::lock_guard lock(blocking_mutex_);
    // The notify comes while the lock is held, so the destructor cannot wake, finish and free the
    // condition variable before the call returns.
    if (--blocking_ == 0)
      blocking_done_.notify_all();
  }).detach();
}

bool AppHandle::pause(std::chrono::milliseconds duration) {
  std::unique_lock lock(blocking_mutex_);
  return !blocking_done_.wait_for(lock, duration, [this] { return stopping_; });
}

void AppHandle::adopt_input_thread(std::thread thread) {
  input_thread_ = std::move(thread);
}

}  // namespace ov::app
