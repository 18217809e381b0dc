// A test X client: a window that covers the screen, holds the keyboard focus and keeps every
// key, button and motion event it receives, with the key symbol it types and when it came.
//
//   ov::testing::InputWindow window(display.name());
//   ASSERT_TRUE(window.ok());
//   // ... post input ...
//   auto press = window.wait_for([](const WindowEvent& e) { return e.kind == ...; });
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct _XDisplay;

namespace ov::testing {

struct WindowEvent {
  enum class Kind { key_press, key_release, button_press, button_release, motion };
  Kind kind = Kind::motion;
  unsigned key_code = 0;      // key events
  unsigned long keysym = 0;   // key events: what the key types in the server's map
  unsigned state = 0;         // modifier and button state before the event
  unsigned button = 0;        // button events
  int x = 0, y = 0;           // pointer position on the screen
  std::chrono::steady_clock::time_point received;
};

class InputWindow {
 public:
  explicit InputWindow(const std::string& display_name);
  InputWindow(const InputWindow&) = delete;
  InputWindow& operator=(const InputWindow&) = delete;
  ~InputWindow();

  bool ok() const { return window_ != 0; }

  // Every event received so far.
  std::vector<WindowEvent> events() const;
  void clear();
  // The first event from now on (and among those kept) that matches; none after the limit.
  std::optional<WindowEvent> wait_for(const std::function<bool(const WindowEvent&)>& match,
                                      std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Waits until `count` events are kept; false after the limit.
  bool wait_count(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5));

 private:
  void read_events();

  _XDisplay* display_ = nullptr;
  unsigned long window_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<WindowEvent> events_;
  std::size_t seen_ = 0;  // wait_for looks at events from here on
};

// What the X server reports of its keyboard and pointer: whether a key code is down
// (XQueryKeymap), and the pointer's position and button state (XQueryPointer).
struct DeviceState {
  std::vector<unsigned> keys_down;
  int pointer_x = 0, pointer_y = 0;
  unsigned pointer_mask = 0;  // Button1Mask … and modifier bits
};
std::optional<DeviceState> query_devices(const std::string& display_name);

}  // namespace ov::testing
