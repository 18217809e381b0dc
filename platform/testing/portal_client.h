// A bare client of org.freedesktop.portal.RemoteDesktop on a bus of a test's own, with no code of
// the program: it proves a test desktop works, and is the portal leg a benchmark compares the
// program's path with.
//
//   ov::testing::PortalClient portal(desktop.bus_address());
//   auto started = portal.start(std::chrono::seconds(60));  // the dialog is answered meanwhile
//   portal.key(30, true);  // evdev KEY_A
//
// Each request subscribes to its Response on the path the portal will use before it calls, and
// waits for it. Threads: one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"
#include "testing/wayland_desktop.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;

namespace ov::testing {

struct PortalStart {
  std::uint32_t response = 2;  // 0 granted, 1 cancelled by the person, 2 other
  std::uint32_t devices = 0;   // 1 keyboard, 2 pointer
};

class PortalClient {
 public:
  explicit PortalClient(const std::string& bus_address);
  ~PortalClient();
  PortalClient(const PortalClient&) = delete;
  PortalClient& operator=(const PortalClient&) = delete;

  bool connected() const { return bus_ != nullptr; }
  // The interface's version property; none when the portal does not answer.
  std::optional<std::uint32_t> version();
  // CreateSession, SelectDevices(keyboard and pointer), Start; none when a call failed or a
  // response did not come within the limit.
  std::optional<PortalStart> start(std::chrono::milliseconds limit);

  // Each returns whether the portal took the call.
  bool key(int evdev_code, bool down);
  bool motion(double dx, double dy);
  bool button(int evdev_button, bool down);
  bool scroll_discrete(std::uint32_t axis, int steps);
  bool close();

 private:
  std::optional<std::pair<std::uint32_t, GVariant*>> request(const char* method, GVariant* args,
                                                                     const std::string& token,
                                                                     std::chrono::milliseconds limit);
  bool notify(const char* method, GVariant* args);

  GDBusConnection* bus_ = nullptr;
  std::string sender_;  // the unique name as request paths hold it: ":1.42" is "1_42"
  std::string session_;
  int requests_ = 0;
};

// Waits until the window receives the session's input (input_warm_up.h).
Status warm_up_portal(WaylandDesktop& desktop, PortalClient& portal);

}  // namespace ov::testing
