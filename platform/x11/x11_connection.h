// One connection to the X server, owned by one thread at a time.
//
// Threads: Xlib is made thread-safe (XInitThreads) before the first connection opens, and each
// connection still has one user: the event poster's belongs to the input thread "ov-input",
// the keyboard layouts' to the main thread, and the permission keeps one of its own that the
// threads asking it take in turn. A connection whose server goes away is marked lost instead of ending
// the process (Xlib's default), and every later call on it does nothing.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"

struct _XDisplay;

namespace ov::x11 {

class Connection {
 public:
  // Opens `display_name` (the DISPLAY variable's form, ":1"); the error names the display.
  static Result<Connection> open(const std::string& display_name);
  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  ~Connection();

  _XDisplay* display() const { return display_; }
  // False once the connection to the server was lost.
  bool alive() const { return !state_->lost.load(); }
  // Whether the server offers XTest (fake input) to this client.
  bool has_xtest() const;
  const std::string& name() const { return name_; }

 private:
  struct State {
    std::atomic<bool> lost{false};
  };
  Connection(_XDisplay* display, std::string name);

  _XDisplay* display_ = nullptr;
  std::string name_;
  std::unique_ptr<State> state_;
};

// Makes Xlib safe for connections used by several threads; called before the first connection
// opens, and idempotent.
void init_xlib_threads();

}  // namespace ov::x11
