// orvanel-linkhost as a child process: its ready line, commands and events, restarts, and a
// refused start; and orvanel-phone-sim, the command-line phone, against it.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <netinet/in.h>
#include <sys/socket.h>

#include "common/hex.h"
#include "crypto/random.h"
#include "keychain/file_keychain.h"
#include "simulator/phone_sim.h"
#include "testing/input_window.h"
#include "testing/virtual_display.h"

namespace {

using namespace std::chrono_literals;

// A program of this build as a child process: lines to its standard input, its output lines,
// its error output and its exit.
class Child {
 public:
  explicit Child(std::vector<std::string> args, const char* program = LINKHOST_PATH) {
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0)
      return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
        close(fd);
      std::vector<char*> argv{const_cast<char*>(program)};
      for (auto& a : args)
        argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(program, argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    stderr_ = err[0];
  }
  ~Child() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {stdin_, stdout_, stderr_}) {
      if (fd >= 0)
        close(fd);
    }
  }

  // The end of its standard input.
  void close_input() {
    close(stdin_);
    stdin_ = -1;
  }

  pid_t pid() const { return pid_; }

  void send(const std::string& line) {
    std::string text = line + "\n";
    ASSERT_EQ(write(stdin_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // The next stdout line, or empty after the time limit.
  std::string line(std::chrono::milliseconds limit = 5s) {
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        std::string out = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return out;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left <= 0ms)
        return {};
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
        return {};
      char chunk[4096];
      ssize_t n = read(stdout_, chunk, sizeof chunk);
      if (n <= 0)
        return {};
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // The next line whose JSON has `key` equal to `value` (or just has `key`).
  nlohmann::json until(const std::string& key, const std::string& value = {}) {
    for (;;) {
      std::string text = line();
      if (text.empty())
        return nullptr;
      auto json = nlohmann::json::parse(text, nullptr, false);
      if (json.contains(key) && (value.empty() || json[key] == value))
        return json;
    }
  }

  // The next line whose JSON satisfies `match`.
  nlohmann::json until_match(const std::function<bool(const nlohmann::json&)>& match) {
    for (;;) {
      std::string text = line();
      if (text.empty())
        return nullptr;
      auto json = nlohmann::json::parse(text, nullptr, false);
      if (match(json))
        return json;
    }
  }

  // The next {"posted":{...}} line.
  nlohmann::json next_posted() {
    auto line = until_match([](const nlohmann::json& j) { return j.contains("posted"); });
    return line.is_null() ? line : line["posted"];
  }

  // The rest of its standard output, up to its end.
  std::string output() {
    std::string out = std::exchange(buffer_, {});
    char chunk[4096];
    ssize_t n;
    while ((n = read(stdout_, chunk, sizeof chunk)) > 0)
      out.append(chunk, static_cast<std::size_t>(n));
    return out;
  }

  std::string error_output() {
    std::string out;
    char chunk[4096];
    ssize_t n;
    while ((n = read(stderr_, chunk, sizeof chunk)) > 0)
      out.append(chunk, static_cast<std::size_t>(n));
    return out;
  }

  int wait_exit() {
    int status = 0;
    waitpid(pid_, &status, 0);
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  int stdin_ = -1, stdout_ = -1, stderr_ = -1;
  std::string buffer_;
};

// What a process has mapped (/proc/PID/maps), its libraries among it.
std::string mapped_files(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  return {std::istreambuf_iterator<char>(maps), std::istreambuf_iterator<char>()};
}

class LinkHostTest : public ::testing::Test {
 protected:
  std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("ov-linkhost-" + ov::to_hex(ov::random_vector(6)));
  void TearDown() override { std::filesystem::remove_all(root); }
  // The simulator's options for the host, from its ready line (the next line it prints).
  static ov::sim::ConnectOptions ready_options(Child& host) {
    auto ready = nlohmann::json::parse(host.line())["ready"];
    ov::sim::ConnectOptions options;
    options.port = ready["tcp"];
    options.pin = ready["fingerprint"];
    return options;
  }
  // Pairs `phone` by code and reads its session's start; `conn` is then the session's
  // connection.
  void pair(Child& host, const ov::sim::ConnectOptions& options, const ov::sim::SimPhone& phone,
            std::unique_ptr<ov::sim::Connection>& conn, ov::sim::Outcome& paired,
            nlohmann::json* session_started = nullptr) {
    host.send("open-pairing");
    // The host opens the window on its own thread: a hello before that would be refused.
    ASSERT_FALSE(host.until("event", "PairingOpened").is_null());
    auto opened = ov::sim::Connection::open(options);
    ASSERT_TRUE(opened);
    conn = std::move(opened).value();
    auto pairing =
        std::async(std::launch::async, [&] { return ov::sim::pair_by_code(*conn, phone); });
    ASSERT_FALSE(host.until("event", "SasRequested").is_null());
    host.send("sas yes");
    paired = pairing.get();
    ASSERT_TRUE(paired.token) << paired.refusal.dump() << paired.error;
    auto start = ov::sim::read_session_start(*conn, false);
    ASSERT_TRUE(start) << start.error().text;
    auto started = host.until("event", "SessionStarted");
    EXPECT_EQ(started["phone_id"], phone.id);
    EXPECT_EQ(started["just_paired"], true);
    if (session_started != nullptr) *session_started = started;
  }
  std::vector<std::string> args(const std::string& keychain = "keychain") {
    return {"--data",     (root / "data").string(),
            "--keychain", (root / keychain).string(),
            "--tcp-port", "0",
            "--udp-port", "0",
            "--name",     "Host Test",
            "--input",    "recording"};
  }
};

TEST_F(LinkHostTest, ReadyLinePairingAndQuit) {
  Child host(args());
  auto ready = nlohmann::json::parse(host.line());
  ASSERT_TRUE(ready.contains("ready"));
  auto r = ready["ready"];
  EXPECT_EQ(r.size(), 4u);
  EXPECT_EQ(r["fingerprint"].get<std::string>().size(), 64u);
  EXPECT_EQ(r["host_id"].get<std::string>().size(), 16u);
  std::uint16_t tcp = r["tcp"];
  std::uint16_t udp = r["udp"];
  EXPECT_NE(tcp, 0);
  EXPECT_NE(udp, 0);

  host.send("open-pairing");
  EXPECT_FALSE(host.until("event", "PairingOpened").is_null());
  host.send("link 127.0.0.1:" + std::to_string(tcp));
  auto link = host.until("link");
  ASSERT_TRUE(link["link"].is_string());
  auto info = ov::sim::read_pairing_link(link["link"].get<std::string>());
  ASSERT_TRUE(info);
  EXPECT_EQ(ov::to_hex(info->fingerprint), r["fingerprint"]);

  auto discovered = ov::sim::discover("127.0.0.1", udp, ov::sim::discovery_request());
  ASSERT_TRUE(discovered);
  EXPECT_EQ(nlohmann::json::parse(*discovered)["name"], "Host Test");

  ov::sim::ConnectOptions options;
  options.port = tcp;
  options.pin = r["fingerprint"];
  auto conn = ov::sim::Connection::open(options);
  ASSERT_TRUE(conn);
  std::promise<std::string> code;
  auto phone = ov::sim::SimPhone::random("Line Phone");
  auto pairing = std::async(std::launch::async, [&] {
    return ov::sim::pair_by_code(**conn, phone, [&](const std::string& c) { code.set_value(c); });
  });
  auto requested = host.until("event", "SasRequested");
  EXPECT_EQ(requested["name"], "Line Phone");
  EXPECT_EQ(requested["code"], code.get_future().get());
  EXPECT_TRUE(requested["request_id"].is_number_unsigned());
  host.send("sas yes");
  auto outcome = pairing.get();
  ASSERT_TRUE(outcome.token) << outcome.refusal.dump();
  auto result = host.until("event", "PairingResult");
  EXPECT_EQ(result, nlohmann::json::parse(
                        R"({"event":"PairingResult","result":"paired","method":"code"})"));

  host.send("quit");
  EXPECT_EQ(host.wait_exit(), 0);
}

TEST_F(LinkHostTest, RestartKeepsTheIdentityAndAForeignOneStopsTheStart) {
  nlohmann::json first;
  {
    Child host(args());
    first = nlohmann::json::parse(host.line())["ready"];
    host.send("quit");
    EXPECT_EQ(host.wait_exit(), 0);
  }
  {
    Child host(args());
    auto second = nlohmann::json::parse(host.line())["ready"];
    EXPECT_EQ(second["host_id"], first["host_id"]);
    EXPECT_EQ(second["fingerprint"], first["fingerprint"]);
    host.send("quit");
    EXPECT_EQ(host.wait_exit(), 0);
  }
  auto identity = root / "data" / "identity.bin";
  auto read_all = [&] {
    std::ifstream in(identity, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  std::string before = read_all();
  {
    // Another machine: its own keychain key, made by its own first start.
    auto other = args("other-keychain");
    other[1] = (root / "other-data").string();
    Child host(other);
    EXPECT_FALSE(host.line().empty());
    host.send("quit");
    EXPECT_EQ(host.wait_exit(), 0);
  }
  Child host(args("other-keychain"));
  EXPECT_EQ(host.line(2s), "");
  EXPECT_EQ(host.wait_exit(), 1);
  // The key it needs is in the keychain folder the host was given.
  EXPECT_NE(host.error_output().find("identity.bin cannot be opened with this computer's store key (kept in " +
                                     ov::keychain::FileKeychain(root / "other-keychain").place() +
                                     "): it is damaged or was sealed with another key"),
            std::string::npos)
      << host.error_output();
  EXPECT_EQ(read_all(), before);
}

TEST_F(LinkHostTest, PortsOutsideTheirRangeAreRefused) {
  for (const auto& [option, value] :
       std::vector<std::pair<std::string, std::string>>{{"--tcp-port", "70000"},
                                                        {"--udp-port", "65536"},
                                                        {"--tcp-port", "-1"},
                                                        {"--udp-port", "4464x"},
                                                        {"--tcp-port", ""}}) {
    auto a = args();
    for (std::size_t i = 0; i + 1 < a.size(); ++i) {
      if (a[i] == option)
        a[i + 1] = value;
    }
    Child host(a);
    EXPECT_EQ(host.line(2s), "") << option << " " << value;
    EXPECT_EQ(host.wait_exit(), 2) << option << " " << value;
    EXPECT_NE(host.error_output().find("usage:"), std::string::npos);
  }
}

// A host that records input never loads the X libraries, nor GLib and what it pulls in (the
// Wayland module's): they are most of what would take its idle memory past 10 MB.
TEST_F(LinkHostTest, RecordingInputLeavesTheXLibrariesAndGLibUnloaded) {
  Child host(args());
  ASSERT_FALSE(ready_options(host).pin.empty());
  const std::string text = mapped_files(host.pid());
  ASSERT_NE(text.find("libcrypto"), std::string::npos);
  for (const char* library : {"libX11", "libXtst", "libXrandr", "libxkbfile", "libxkbcommon",
                              "libglib-2.0", "libgio-2.0", "libgobject-2.0", "orvanel-wayland-input"})
    EXPECT_EQ(text.find(library), std::string::npos) << library;
  host.send("quit");
  EXPECT_EQ(host.wait_exit(), 0);
}

// The program carries no folder of the machine that built it.
TEST(LinkHostBinary, NamesNoBuildFolder) {
  std::ifstream in(LINKHOST_PATH, std::ios::binary);
  const std::string binary((std::istreambuf_iterator<char>(in)), {});
  ASSERT_FALSE(binary.empty());
  for (const std::string folder : {SOURCE_FOLDER, BUILD_FOLDER}) {
    const std::boyer_moore_horspool_searcher searcher(folder.begin(), folder.end());
    EXPECT_EQ(std::search(binary.begin(), binary.end(), searcher), binary.end()) << folder;
  }
}

// A phone that asks for the preset mirror gets one, and the watch commands drive it.
TEST_F(LinkHostTest, WatchCommandsDriveThePresetMirror) {
  Child host(args());
  ov::sim::ConnectOptions options = ready_options(host);
  auto phone = ov::sim::SimPhone::random("Preset Phone");
  phone.preset_mirror = "preset_mirror_v1";
  std::unique_ptr<ov::sim::Connection> conn;
  ov::sim::Outcome paired;
  nlohmann::json started;
  ASSERT_NO_FATAL_FAILURE(pair(host, options, phone, conn, paired, &started));
  EXPECT_EQ(started["preset_mirror"], true) << started.dump();

  host.send("watch " + phone.id + " P1");
  auto watch = ov::sim::read_until(*conn, 76);
  ASSERT_TRUE(watch) << watch.error().text;
  EXPECT_EQ(watch->json(), nlohmann::json::parse(
                               R"({"watch":{"dark":null,"generation":1,"preset_id":"P1",
                                   "watching":true}})"));
  host.send("unwatch");
  watch = ov::sim::read_until(*conn, 76);
  ASSERT_TRUE(watch) << watch.error().text;
  EXPECT_EQ(watch->json()["watch"]["watching"], false);
  EXPECT_EQ(watch->json()["watch"]["generation"], 2);

  host.send("watch");
  EXPECT_FALSE(host.until("error").is_null());
  host.send("quit");
  EXPECT_EQ(host.wait_exit(), 0);
}

// A phone's key press from the TLS frame to the posted events, the release of what a closed
// session held, and the three ways the host ends a session.
TEST_F(LinkHostTest, PhoneInputIsPostedAndSessionsEndAsTheHostSays) {
  Child host(args());
  ov::sim::ConnectOptions options = ready_options(host);
  auto phone = ov::sim::SimPhone::random("Key Phone");
  std::unique_ptr<ov::sim::Connection> conn;
  ov::sim::Outcome paired;
  ASSERT_NO_FATAL_FAILURE(pair(host, options, phone, conn, paired));

  // "a" down and up: key code 0, tagged in field 42.
  ASSERT_TRUE(ov::sim::send_hid(*conn, ov::sim::keyboard_report(0, {4})));
  ASSERT_TRUE(ov::sim::send_hid(*conn, ov::sim::keyboard_report(0)));
  auto down = host.next_posted();
  auto up = host.next_posted();
  ASSERT_FALSE(down.is_null());
  ASSERT_FALSE(up.is_null());
  EXPECT_EQ(down["kind"], "key");
  EXPECT_EQ(down["type"], 10);
  EXPECT_EQ(down["key_code"], 0);
  EXPECT_TRUE(down["fields"].contains("42")) << down.dump();
  EXPECT_EQ(up["type"], 11);
  EXPECT_EQ(up["key_code"], 0);
  EXPECT_EQ(up["fields"]["42"], down["fields"]["42"]);

  // Shift held, then the host disconnects the phone: the shift goes up.
  ASSERT_TRUE(ov::sim::send_hid(*conn, ov::sim::keyboard_report(0x02)));
  auto shift = host.next_posted();
  EXPECT_EQ(shift["type"], 12);
  EXPECT_EQ(shift["key_code"], 56);
  EXPECT_NE(shift["flags"].get<std::uint64_t>() & 0x20000u, 0u);
  host.send("disconnect " + phone.id);
  auto goodbye = ov::sim::read_until(*conn, 48);
  ASSERT_TRUE(goodbye);
  EXPECT_EQ(goodbye->json(), nlohmann::json({{"reason", "host_disconnected"}}));
  // The release and the event come from two threads, in either order.
  nlohmann::json released, ended;
  while (released.is_null() || ended.is_null()) {
    auto line = host.until_match([](const nlohmann::json& j) {
      return j.contains("posted") || j.value("event", "") == "SessionEnded";
    });
    ASSERT_FALSE(line.is_null());
    (line.contains("posted") ? released : ended) = line;
  }
  EXPECT_EQ(released["posted"]["type"], 12);
  EXPECT_EQ(released["posted"]["key_code"], 56);
  EXPECT_EQ(released["posted"]["flags"].get<std::uint64_t>() & 0x20000u, 0u);
  EXPECT_EQ(ended["reason"], "host_disconnected");

  auto reconnect = [&] {
    auto again = ov::sim::Connection::open(options);
    EXPECT_TRUE(again);
    auto known = ov::sim::connect_known(**again, phone, *paired.token);
    EXPECT_TRUE(known.accepted) << known.refusal.dump();
    EXPECT_TRUE(ov::sim::read_session_start(**again, false, known.first_session_frame));
    EXPECT_FALSE(host.until("event", "SessionStarted").is_null());
    return std::move(again).value();
  };

  // Quitting says goodbye to every phone and exits with 0.
  auto second = reconnect();
  host.send("quit");
  goodbye = ov::sim::read_until(*second, 48);
  ASSERT_TRUE(goodbye);
  EXPECT_EQ(goodbye->json(), nlohmann::json({{"reason", "quit"}}));
  EXPECT_EQ(host.until("event", "SessionEnded")["reason"], "quit");
  EXPECT_EQ(host.wait_exit(), 0);

  // After a restart the saved phone comes back, and forgetting it revokes its session.
  Child restarted(args());
  options = ready_options(restarted);
  auto third = ov::sim::Connection::open(options);
  ASSERT_TRUE(third);
  auto known = ov::sim::connect_known(**third, phone, *paired.token);
  ASSERT_TRUE(known.accepted) << known.refusal.dump();
  ASSERT_TRUE(ov::sim::read_session_start(**third, false, known.first_session_frame));
  ASSERT_FALSE(restarted.until("event", "SessionStarted").is_null());
  restarted.send("forget " + phone.id);
  auto revoked = ov::sim::read_until(**third, 6);
  ASSERT_TRUE(revoked);
  EXPECT_EQ(revoked->json(), nlohmann::json({{"error", "revoked"}}));
  EXPECT_EQ(restarted.until("event", "SessionEnded")["reason"], "revoked");
  restarted.send("quit");
  EXPECT_EQ(restarted.wait_exit(), 0);
}

// With a display of its own, the host posts through X11: a focused window sees what the phone
// sends, and a session that ends while Shift and a button are held leaves neither held.
TEST_F(LinkHostTest, PhoneInputReachesTheFocusedWindowOfTheDisplay) {
  using ov::testing::WindowEvent;
  using Kind = WindowEvent::Kind;
  ov::testing::VirtualDisplay display;
  ASSERT_TRUE(display.ok()) << display.error();
  ov::testing::InputWindow window(display.name());
  ASSERT_TRUE(window.ok());
  auto start_pointer = ov::testing::query_devices(display.name());
  ASSERT_TRUE(start_pointer);
  // The host inherits the display (each test runs in a process of its own), and no Wayland
  // session of the developer's, whose portal it would take and ask.
  setenv("DISPLAY", display.name().c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("XDG_SESSION_TYPE");
  auto host_args = args();
  host_args.resize(host_args.size() - 2);  // --input auto
  Child host(host_args);
  auto phone = ov::sim::SimPhone::random("Window Phone");
  std::unique_ptr<ov::sim::Connection> conn;
  ov::sim::Outcome paired;
  ASSERT_NO_FATAL_FAILURE(pair(host, ready_options(host), phone, conn, paired));
  // An X11 session needs none of the Wayland parts, nor GLib through them.
  for (const char* library : {"orvanel-wayland-input", "libglib-2.0", "libgio-2.0"})
    EXPECT_EQ(mapped_files(host.pid()).find(library), std::string::npos) << library;

  auto key = [](Kind kind, unsigned code) {
    return [=](const WindowEvent& e) { return e.kind == kind && e.key_code == code; };
  };
  auto button = [](Kind kind, unsigned number) {
    return [=](const WindowEvent& e) { return e.kind == kind && e.button == number; };
  };
  auto mouse = [&](std::uint8_t buttons, std::int8_t dx, std::int8_t dy, std::int8_t wheel,
                   std::int8_t pan) {
    const std::vector<std::uint8_t> report = {2,
                                              buttons,
                                              static_cast<std::uint8_t>(dx),
                                              static_cast<std::uint8_t>(dy),
                                              static_cast<std::uint8_t>(wheel),
                                              static_cast<std::uint8_t>(pan)};
    ASSERT_TRUE(ov::sim::send_hid(*conn, report));
  };

  // Shift+A: Shift down, then A typed as "A" with Shift in its state, then both up.
  ASSERT_TRUE(ov::sim::send_hid(*conn, ov::sim::keyboard_report(0x02, {4})));
  ASSERT_TRUE(ov::sim::send_hid(*conn, ov::sim::keyboard_report(0x02)));
  ASSERT_TRUE(ov::sim::send_hid(*conn, ov::sim::keyboard_report(0)));
  ASSERT_TRUE(window.wait_for(key(Kind::key_press, 50)));
  auto a = window.wait_for(key(Kind::key_press, 38));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->keysym, 'A');
  EXPECT_EQ(a->state & 0xFF, 1u);  // ShiftMask
  ASSERT_TRUE(window.wait_for(key(Kind::key_release, 38)));
  ASSERT_TRUE(window.wait_for(key(Kind::key_release, 50)));

  // Text with characters the US layout has no key for.
  ASSERT_TRUE(ov::sim::send_text(*conn, "\xC3\xA9\xD0\xB6\xF0\x9F\x98\x80"));
  for (unsigned long keysym : {0xE9ul, 0x6D6ul, 0x101F600ul}) {
    auto typed = window.wait_for([](const WindowEvent& e) { return e.kind == Kind::key_press; });
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->keysym, keysym);
  }

  // A move of (10, 0): speed 10, factor 1 + 2.5 * 8 / 30, so 16.67 points to the right.
  mouse(0, 10, 0, 0, 0);
  const int x = static_cast<int>(std::lround(start_pointer->pointer_x + 10 * (1 + 2.5 * 8 / 30)));
  const int y = start_pointer->pointer_y;
  auto moved = window.wait_for(
      [&](const WindowEvent& e) { return e.kind == Kind::motion && e.x == x && e.y == y; });
  ASSERT_TRUE(moved) << "pointer not at " << x << "," << y;

  // A click and a double click there, then a drag.
  for (int i = 0; i < 3; ++i) {
    mouse(1, 0, 0, 0, 0);
    mouse(0, 0, 0, 0, 0);
  }
  for (int i = 0; i < 3; ++i) {
    auto down = window.wait_for(button(Kind::button_press, 1));
    ASSERT_TRUE(down);
    EXPECT_EQ(down->x, x);
    EXPECT_EQ(down->y, y);
    ASSERT_TRUE(window.wait_for(button(Kind::button_release, 1)));
  }
  mouse(1, 0, 0, 0, 0);
  mouse(1, 0, 2, 0, 0);
  mouse(0, 0, 0, 0, 0);
  auto dragged = window.wait_for([&](const WindowEvent& e) {
    return e.kind == Kind::motion && e.x == x && e.y == y + 2;
  });
  ASSERT_TRUE(dragged);
  EXPECT_NE(dragged->state & (1u << 8), 0u);  // Button1Mask
  ASSERT_TRUE(window.wait_for(button(Kind::button_release, 1)));

  // Scroll: a wheel step up is button 4, a pan step right is button 7.
  mouse(0, 0, 0, 1, 0);
  mouse(0, 0, 0, 0, 1);
  ASSERT_TRUE(window.wait_for(button(Kind::button_press, 4)));
  ASSERT_TRUE(window.wait_for(button(Kind::button_press, 7)));

  // Shift and the left button held when the host ends the session: both are let go.
  ASSERT_TRUE(ov::sim::send_hid(*conn, ov::sim::keyboard_report(0x02)));
  mouse(1, 0, 0, 0, 0);
  ASSERT_TRUE(window.wait_for(button(Kind::button_press, 1)));
  auto held = ov::testing::query_devices(display.name());
  ASSERT_TRUE(held);
  EXPECT_EQ(held->keys_down, std::vector<unsigned>{50});
  EXPECT_NE(held->pointer_mask & (1u << 8), 0u);
  host.send("disconnect " + phone.id);
  // Keys first, then buttons.
  ASSERT_TRUE(window.wait_for(key(Kind::key_release, 50)));
  ASSERT_TRUE(window.wait_for(button(Kind::button_release, 1)));
  auto released = ov::testing::query_devices(display.name());
  ASSERT_TRUE(released);
  EXPECT_TRUE(released->keys_down.empty());
  EXPECT_EQ(released->pointer_mask & ((1u << 8) | 1u), 0u);

  host.send("quit");
  EXPECT_EQ(host.wait_exit(), 0);
}


// --help answers with the usage before anything else: no connection is opened, not even to the
// port the same line names; an unknown command is refused as plainly.
TEST(PhoneSimCommand, HelpPrintsTheUsageAndConnectsToNothing) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));

  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--help", "--port", port},
           {"-h"},
           {"help"},
           {"session", "--port", port, "--id", std::string(32, 'a'), "--help"}}) {
    SCOPED_TRACE(args[0]);
    Child sim(args, PHONE_SIM_PATH);
    const std::string out = sim.output();
    EXPECT_EQ(sim.wait_exit(), 0);
    EXPECT_EQ(out.rfind("usage: orvanel-phone-sim", 0), 0u) << out;
    EXPECT_NE(out.find("pair-code"), std::string::npos);
    EXPECT_NE(out.find("keep-alive"), std::string::npos);
  }
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"bogus", "--port", port}, {}, {"session", "--port", "4782x"}, {"connect", "--port"}}) {
    Child sim(args, PHONE_SIM_PATH);
    EXPECT_EQ(sim.output(), "");
    EXPECT_EQ(sim.wait_exit(), 2);
    EXPECT_EQ(sim.error_output().rfind("usage:", 0), 0u);
  }
  EXPECT_LT(accept(listener, nullptr, nullptr), 0) << "the simulator connected";
  EXPECT_EQ(errno, EAGAIN);
  close(listener);
}

// The command-line phone as the README shows it: pair-code, confirmed on the desktop, then a
// session that says nothing for longer than the link's idle time-out (4 s) and still types a
// line, until its input ends.
TEST_F(LinkHostTest, PhoneSimPairsAndItsSessionOutlastsTheIdleTimeOut) {
  Child host(args());
  const ov::sim::ConnectOptions options = ready_options(host);
  const std::string port = std::to_string(options.port);
  const std::string id = std::string(31, '0') + "7";
  host.send("open-pairing");
  ASSERT_FALSE(host.until("event", "PairingOpened").is_null());
  Child pairing({"pair-code", "--port", port, "--pin", options.pin, "--id", id, "--name", "Trial"},
                PHONE_SIM_PATH);
  ASSERT_FALSE(pairing.until("code").is_null());
  ASSERT_EQ(host.until("event", "SasRequested")["name"], "Trial");
  // A person takes a while to compare the codes; the phone waits as the desktop does.
  std::this_thread::sleep_for(6s);
  host.send("sas yes");
  const auto token = pairing.until("token");
  ASSERT_TRUE(token["token"].is_string()) << token.dump();
  EXPECT_EQ(pairing.wait_exit(), 0);
  // The pairing's own connection ends with its program.
  ASSERT_FALSE(host.until("event", "SessionEnded").is_null());

  Child session({"session", "--port", port, "--pin", options.pin, "--id", id, "--token",
                 token["token"].get<std::string>()},
                PHONE_SIM_PATH);
  ASSERT_FALSE(session.until("welcome").is_null());
  ASSERT_FALSE(host.until_match([&](const nlohmann::json& j) {
                       return j.value("event", "") == "SessionStarted" && j["phone_id"] == id;
                     }).is_null());
  const auto quiet_until = std::chrono::steady_clock::now() + 6s;
  for (auto now = std::chrono::steady_clock::now(); now < quiet_until;
       now = std::chrono::steady_clock::now()) {
    const std::string line =
        host.line(std::chrono::duration_cast<std::chrono::milliseconds>(quiet_until - now));
    EXPECT_EQ(line.find("SessionEnded"), std::string::npos) << line;
  }
  session.send("text hi");
  EXPECT_FALSE(host.next_posted().is_null());
  // Keep-alive pongs are the simulator's own business: none is printed.
  session.send("read 300");
  for (std::string line = session.line(1s); !line.empty(); line = session.line(1s))
    EXPECT_EQ(line.find("\"frame\":33"), std::string::npos) << line;

  session.close_input();
  const auto ended = host.until("event", "SessionEnded");
  EXPECT_EQ(ended["reason"], "phone_closed") << ended.dump();
  EXPECT_EQ(session.wait_exit(), 0);
  host.send("quit");
  EXPECT_EQ(host.wait_exit(), 0);
}

}  // namespace
