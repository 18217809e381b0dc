// A virtual X display of a test's own (Xvfb on a free display number), ended with the object, for tests that change what a shared display would keep: keyboard
// layouts, held keys, the pointer.
//
//   ov::testing::VirtualDisplay display;
//   ASSERT_TRUE(display.ok()) << display.error();
//   display.run({"setxkbmap", "us,de"});
//   // connect to display.name() (":3")
#pragma once

#include <string>
#include <vector>

#include "testing/private_bus.h"

namespace ov::testing {

class VirtualDisplay {
 public:
  explicit VirtualDisplay(int width = 1280, int height = 800);
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  bool ok() const { return server_.running() && !name_.empty(); }
  const std::string& error() const { return error_; }
  // The display's name as DISPLAY holds it (":3").
  const std::string& name() const { return name_; }
  // Runs a program with DISPLAY set to this display, to its end; its exit status, -1 when it
  // did not run or ended by a signal.
  int run(const std::vector<std::string>& argv) const;

 private:
  void start_server(int number, int width, int height);

  ChildProcess server_;
  std::string name_;
  std::string error_;
};

// For a test that opens windows: the run's display when DISPLAY names one (./dev test runs
// the tests under Xvfb); otherwise a virtual display of this process's own, started at the
// first call and ended with the process, and DISPLAY set to it. Empty when there is neither;
// `why` then says what failed, for the test's skip message.
std::string display_for_windows(std::string* why = nullptr);

}  // namespace ov::testing
