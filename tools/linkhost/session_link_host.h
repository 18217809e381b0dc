// orvanel-linkhost as a program of a test desktop's session (testing/wayland_desktop.h), with one
// phone already paired and saved in its store: a simulated phone connects straight into a
// session, and the host posts its input through whatever the session offers.
//
//   ov::testing::SessionLinkHost host(desktop);
//   ASSERT_TRUE(host.ok()) << host.error();
//   auto conn = host.connect_phone();
//   ov::sim::send_text(**conn, "Hello");
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "simulator/phone_sim.h"
#include "testing/wayland_desktop.h"

namespace ov::testing {

class SessionLinkHost {
 public:
  // `extra_args` go to the host's command line after the ones made here.
  explicit SessionLinkHost(WaylandDesktop& desktop, const std::string& log_name = "linkhost",
                           const std::vector<std::string>& extra_env = {},
                           const std::vector<std::string>& extra_args = {});
  ~SessionLinkHost();
  SessionLinkHost(const SessionLinkHost&) = delete;
  SessionLinkHost& operator=(const SessionLinkHost&) = delete;

  // Whether it printed its ready line.
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // Its output (JSON lines) and error output so far.
  std::string log() const;

  // Connects the saved phone and reads its session's start.
  Result<std::unique_ptr<sim::Connection>> connect_phone();
  // One command line to its standard input.
  bool send(const std::string& command);
  // Quits (the end of its input) and waits for its exit; its exit status.
  int quit();

  const sim::SimPhone& phone() const { return phone_; }
  // The capabilities of the last session's welcome.
  const nlohmann::json& welcome_caps() const { return welcome_caps_; }

 private:
  WaylandDesktop& desktop_;
  std::string log_name_;
  std::string folder_;
  sim::SimPhone phone_;
  std::string token_;
  std::uint16_t port_ = 0;
  std::string fingerprint_;
  ChildProcess process_;
  int input_ = -1;
  std::string error_;
  nlohmann::json welcome_caps_;
};

// Input counts as allowed once the desktop granted the host's portal session and the
// compositor's devices are up; until then it is dropped, as without the permission. Waits, with
// the phone's reports, until the window receives them (testing/input_warm_up.h); each report also
// keeps the phone's session alive.
Status warm_up_link(WaylandDesktop& desktop, sim::Connection& conn);

}  // namespace ov::testing
