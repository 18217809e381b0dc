// A private D-Bus bus for one test: its own dbus-daemon, ended with the object, so tests that
// own well-known names (a notification service, BlueZ, a tray host) can run side by side.
//
// The daemon runs with a configuration of its own that starts services only from the folders
// the test names: the standard session configuration would start whatever the machine has
// installed (dunst, xfce4-notifyd, Plasma's notifier, portals) the moment a test asked for a
// name nobody owns, and a test that expects no notification service would meet a real one.
//
//   ov::testing::PrivateBus bus;
//   ASSERT_TRUE(bus.ok()) << bus.error();
//   auto mock = bus.start_mock({"--template", "notification_daemon"}, "org.freedesktop.Notifications");
//   // connect to bus.address() through the code under test
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace ov::testing {

// A child process started by the bus helper; ended (SIGTERM, then SIGKILL) and reaped when the
// handle goes away.
class ChildProcess {
 public:
  ChildProcess() = default;
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { stop(); }

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void stop();
  // Forgets the process without ending it (it ended and was reaped elsewhere).
  void release() { pid_ = -1; }

 private:
  pid_t pid_ = -1;
};

class PrivateBus {
 public:
  // Starts "dbus-daemon" with a configuration of its own (a session bus, see above) that
  // activates services only from `service_folders` (folders of ".service" files).
  explicit PrivateBus(const std::vector<std::string>& service_folders = {});
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  ~PrivateBus();

  bool ok() const { return daemon_.running() && !address_.empty(); }
  const std::string& error() const { return error_; }
  // The bus address ("unix:path=…,guid=…") to connect to.
  const std::string& address() const { return address_; }

  // Runs "/usr/bin/python3 -m dbusmock ARGS…" against this bus (as its session bus, and as its system bus
  // for system templates such as "bluez5") and waits until `wait_for_name` has an owner on the
  // bus. Returns a handle that is not running when the mock could not be started in time.
  ChildProcess start_mock(const std::vector<std::string>& args, const std::string& wait_for_name,
                          std::chrono::milliseconds limit = std::chrono::seconds(15));

  // Runs any program with this bus as its session and system bus.
  ChildProcess spawn(const std::vector<std::string>& argv);

  // Whether `name` has an owner on the bus now.
  bool name_has_owner(const std::string& name);

 private:
  ChildProcess daemon_;
  std::string config_folder_;
  std::string address_;
  std::string error_;
};

}  // namespace ov::testing
