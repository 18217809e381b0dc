// A thread that runs a GLib main context of its own, for watchers whose signals come in the
// main context of the thread that subscribed: `subscribe` runs on the thread with that context
// as its default and returns what undoes it; both run before start() and stop() return.
#pragma once

#include <functional>
#include <string>
#include <thread>

typedef struct _GMainLoop GMainLoop;

namespace ov::desktop_layouts {

class WatchThread {
 public:
  WatchThread() = default;
  ~WatchThread() { stop(); }
  WatchThread(const WatchThread&) = delete;
  WatchThread& operator=(const WatchThread&) = delete;

  void start(const std::string& name, std::function<std::function<void()>()> subscribe);
  void stop();

 private:
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
};

}  // namespace ov::desktop_layouts
