#include "desktop_layouts/watch_thread.h"

#include <glib.h>
#include <pthread.h>

#include <future>

namespace ov::desktop_layouts {

void WatchThread::start(const std::string& name, std::function<std::function<void()>()> subscribe) {
  stop();
  GMainContext* context = g_main_context_new();
  loop_ = g_main_loop_new(context, FALSE);
  g_main_context_unref(context);  // the loop holds it
  std::promise<void> subscribed;
  auto ready = subscribed.get_future();
  thread_ = std::thread([this, name, context, subscribe = std::move(subscribe), &subscribed] {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    g_main_context_push_thread_default(context);
    std::function<void()> undo = subscribe();
    subscribed.set_value();
    g_main_loop_run(loop_);
    if (undo)
      undo();
    // What the subscription left queued goes with it.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
  });
  ready.wait();
}

void WatchThread::stop() {
  if (!thread_.joinable())
    return;
  // Quitting from within the loop: a quit before the loop ran would be lost.
  GSource* quit = g_idle_source_new();
  g_source_set_callback(
      quit,
      [](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_, nullptr);
  g_source_attach(quit, g_main_loop_get_context(loop_));
  g_source_unref(quit);
  thread_.join();
  g_main_loop_unref(loop_);
  loop_ = nullptr;
}

}  // namespace ov::desktop_layouts
