#include "testing/private_bus.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

namespace ov::testing {
namespace {

TEST(PrivateBus, StartsADaemonAndAMockThatOwnsItsName) {
  PrivateBus bus;
  ASSERT_TRUE(bus.ok()) << bus.error();
  EXPECT_TRUE(bus.address().starts_with("unix:")) << bus.address();
  EXPECT_FALSE(bus.name_has_owner("org.freedesktop.Notifications"));
  auto mock = bus.start_mock({"--template", "notification_daemon"}, "org.freedesktop.Notifications");
  ASSERT_TRUE(mock.running());
  EXPECT_TRUE(bus.name_has_owner("org.freedesktop.Notifications"));
  mock.stop();
}

TEST(PrivateBus, TwoBusesAreApart) {
  PrivateBus a;
  PrivateBus b;
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a.address(), b.address());
  auto mock = a.start_mock({"--template", "notification_daemon"}, "org.freedesktop.Notifications");
  ASSERT_TRUE(mock.running());
  EXPECT_FALSE(b.name_has_owner("org.freedesktop.Notifications"));
}

// What a command printed on its standard output.
std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    ::pclose(pipe);
  }
  return out;
}

// Every name the bus would start a service for.
std::string activatable_names(const PrivateBus& bus) {
  return output_of("dbus-send --bus='" + bus.address() +
                   "' --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                   "org.freedesktop.DBus.ListActivatableNames 2>&1");
}

// Asks the bus to start the service for a name; the service's program runs if the bus knows one.
void ask_for(const PrivateBus& bus, const std::string& name) {
  (void)output_of("dbus-send --bus='" + bus.address() + "' --print-reply --dest=org.freedesktop.DBus " +
                  "/org/freedesktop/DBus org.freedesktop.DBus.StartServiceByName string:" + name +
                  " uint32:0 2>&1");
}

// A notification service installed on the machine (dunst, xfce4-notifyd, Plasma) is never
// started on a test's bus: a fake one, in the folders a standard session bus reads, stays
// unknown; the same service in a folder the test names is started.
TEST(PrivateBus, StartsOnlyTheServicesOfTheTestsFolders) {
  char tmpl[] = "/tmp/ov-bus-test-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::filesystem::path root = tmpl;
  const std::filesystem::path marker = root / "started";
  for (const char* folder : {"data-home/dbus-1/services", "data-dirs/dbus-1/services", "tests"}) {
    std::filesystem::create_directories(root / folder);
    std::ofstream(root / folder / "org.freedesktop.Notifications.service")
        << "[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=/bin/sh -c 'touch " << marker.string()
        << "; exit 1'\n";
  }
  struct Restore {
    const char* name;
    std::optional<std::string> value;
    explicit Restore(const char* n) : name(n) {
      if (const char* v = std::getenv(n)) value = v;
    }
    ~Restore() {
      if (value) ::setenv(name, value->c_str(), 1);
      else ::unsetenv(name);
    }
  } data_home("XDG_DATA_HOME"), data_dirs("XDG_DATA_DIRS");
  // Where a standard session bus looks for services, besides /usr/share/dbus-1/services.
  ::setenv("XDG_DATA_HOME", (root / "data-home").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (root / "data-dirs").c_str(), 1);

  {
    PrivateBus bus;
    ASSERT_TRUE(bus.ok()) << bus.error();
    const auto names = activatable_names(bus);
    EXPECT_NE(names.find("org.freedesktop.DBus"), std::string::npos) << names;  // the answer came
    EXPECT_EQ(names.find("org.freedesktop.Notifications"), std::string::npos) << names;
    ask_for(bus, "org.freedesktop.Notifications");
    EXPECT_FALSE(std::filesystem::exists(marker));
  }
  {
    PrivateBus bus({(root / "tests").string()});
    ASSERT_TRUE(bus.ok()) << bus.error();
    const auto names = activatable_names(bus);
    EXPECT_NE(names.find("org.freedesktop.Notifications"), std::string::npos) << names;
    // The bus answers once the started program has failed (without taking the name).
    ask_for(bus, "org.freedesktop.Notifications");
    EXPECT_TRUE(std::filesystem::exists(marker));
  }
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace ov::testing
