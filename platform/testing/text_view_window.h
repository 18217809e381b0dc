// A real toolkit's text view on a test's display: a GTK program (text_view_program.cpp) whose
// view fills the screen and holds the keyboard focus, and which reports its text after every
// change. Ended with the object.
//
//   ov::testing::TextViewWindow view(display.name());
//   ASSERT_TRUE(view.ok()) << view.error();
//   // ... type ...
//   EXPECT_TRUE(view.wait_for_text("Съешь же")) << view.text();
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "testing/private_bus.h"

namespace ov::testing {

class TextViewWindow {
 public:
  // Starts the program and waits until its view has the focus.
  explicit TextViewWindow(const std::string& display_name);
  TextViewWindow(const TextViewWindow&) = delete;
  TextViewWindow& operator=(const TextViewWindow&) = delete;
  ~TextViewWindow();

  bool ok() const;
  const std::string& error() const { return error_; }
  // The view's text as last reported.
  std::string text() const;
  // Waits until the view holds exactly `expected`; false after the limit.
  bool wait_for_text(const std::string& expected,
                     std::chrono::milliseconds limit = std::chrono::seconds(60));

 private:
  void read_records(int fd);

  ChildProcess program_;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool focused_ = false;
  bool ended_ = false;  // the program's output ended
  std::string text_;
  std::string error_;
};

}  // namespace ov::testing
