// Test support: the test build as a person runs it, a child process with HOME in a temporary
// folder, on the test's display, with the link on loopback ports of its own; and the same
// with the page-script pipe, so that a test runs script lines in the program's pages.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "http/testing/loopback_https_server.h"
#include "http/testing/test_pki.h"
#include "keychain/file_keychain.h"
#include "ports/event_poster.h"
#include "simulator/phone_sim.h"
#include "store/key_sealer.h"
#include "store/phone_store.h"
#include "testing/virtual_display.h"

extern char** environ;

namespace ov::app::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

template <class Socket>
std::uint16_t free_port() {
  asio::io_context io;
  Socket socket(io, typename Socket::protocol_type::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return socket.local_endpoint().port();
}

inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until)
      return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Output of a command run on the test's display.
inline std::string run_text(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    std::array<char, 256> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr)
      out += buffer.data();
    ::pclose(pipe);
  }
  return out;
}

inline std::size_t count_lines(const std::string& text) {
  std::size_t lines = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines += !line.empty();
  return lines;
}

// The processes whose parent is `parent`, each with its state letter ('Z' for one that has
// ended and was not reaped), from /proc/<pid>/stat.
inline std::vector<std::pair<pid_t, char>> children_of(pid_t parent) {
  std::vector<std::pair<pid_t, char>> children;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    const std::string stat = read_file(entry.path() / "stat");
    const auto end = stat.rfind(')');
    if (end == std::string::npos)
      continue;
    std::istringstream fields(stat.substr(end + 2));
    char state = 0;
    pid_t ppid = 0;
    fields >> state >> ppid;
    if (ppid == parent)
      children.emplace_back(std::stoi(name), state);
  }
  return children;
}

// The command line of a process, one argument an entry; empty once it has ended.
inline std::vector<std::string> command_line(pid_t pid) {
  std::vector<std::string> args;
  std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/cmdline"));
  for (std::string arg; std::getline(in, arg, '\0');)
    args.push_back(arg);
  return args;
}

// Every process below `root` (children, their children, …) whose program file is called `name`.
inline std::vector<pid_t> descendants_named(pid_t root, std::string_view name) {
  std::vector<pid_t> found;
  std::vector<pid_t> parents{root};
  while (!parents.empty()) {
    const pid_t parent = parents.back();
    parents.pop_back();
    for (const auto& [child, state] : children_of(parent)) {
      parents.push_back(child);
      const auto args = command_line(child);
      if (!args.empty() && fs::path(args[0]).filename() == name)
        found.push_back(child);
    }
  }
  return found;
}

// The program file a process runs, as its device and inode (a replaced file keeps its own).
inline std::optional<std::pair<dev_t, ino_t>> file_identity(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0)
    return std::nullopt;
  return std::pair{info.st_dev, info.st_ino};
}
inline std::optional<std::pair<dev_t, ino_t>> program_image(pid_t pid) {
  return file_identity("/proc/" + std::to_string(pid) + "/exe");
}

// Pings a phone's connection every second until it goes or is stopped, as a phone's app does
// while it is open: a session that hears nothing for 4 seconds ends, and on a busy machine a
// test's steps can take longer than that. Nothing else may use the connection meanwhile.
class KeepAlive {
 public:
  explicit KeepAlive(sim::Connection& conn)
      : thread_([this, &conn] {
          const std::vector<std::uint8_t> tag{0x6b, 0x61};
          std::unique_lock lock(mutex_);
          while (!stop_asked_.wait_for(lock, 1s, [this] { return stopped_; })) {
            lock.unlock();
            (void)sim::send_ping(conn, tag);
            lock.lock();
          }
        }) {}
  ~KeepAlive() { stop(); }
  KeepAlive(const KeepAlive&) = delete;
  KeepAlive& operator=(const KeepAlive&) = delete;

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    stop_asked_.notify_all();
    if (thread_.joinable())
      thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable stop_asked_;
  bool stopped_ = false;
  std::thread thread_;  // last: it starts once the members above exist
};

// Busy loops of the test's, one a core it names, that keep the machine at work while they live.
class MachineLoad {
 public:
  explicit MachineLoad(int loops) {
    for (int i = 0; i < loops; ++i) {
      pid_t pid = -1;
      char sh[] = "/bin/sh";
      char c[] = "-c";
      char loop[] = "while :; do :; done";
      char* argv[] = {sh, c, loop, nullptr};
      if (posix_spawn(&pid, sh, nullptr, nullptr, argv, environ) == 0)
        pids_.push_back(pid);
    }
  }
  ~MachineLoad() {
    for (const pid_t pid : pids_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  MachineLoad(const MachineLoad&) = delete;
  MachineLoad& operator=(const MachineLoad&) = delete;

 private:
  std::vector<pid_t> pids_;
};

// The outside programs that read a QR code picture back (scripts/check-test-tools.sh checks
// them before the tests run). By absolute path: whatever else is on PATH under these names is not
// asked.
inline constexpr const char* kSvgToPng = "/usr/bin/rsvg-convert";
inline constexpr const char* kQrReader = "/usr/bin/zbarimg";

inline bool can_read_qr() { return ::access(kSvgToPng, X_OK) == 0 && ::access(kQrReader, X_OK) == 0; }

// The text of a QR code picture (SVG): drawn as PNG by librsvg with a white quiet zone around
// it, read back with zbar. What went wrong, in angle brackets, when it cannot be read.
inline std::string read_qr(const std::string& svg, const fs::path& folder) {
  const std::string svg_file = (folder / "qr.svg").string();
  const std::string png = (folder / "qr.png").string();
  std::error_code ignored;
  fs::remove(png, ignored);
  std::ofstream(svg_file) << svg;
  run_text(std::string(kSvgToPng) +
           " -w 400 -h 400 --page-width 464 --page-height 464 --left 32 --top 32 -b white -o '" +
           png + "' '" + svg_file + "' 2>/dev/null");
  if (!fs::exists(png, ignored))
    return std::string("<") + kSvgToPng + " (librsvg2-bin) drew no picture of " + svg_file + ">";
  std::string text = run_text(std::string(kQrReader) + " --raw -q '" + png + "' 2>/dev/null");
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.pop_back();
  if (text.empty())
    return std::string("<") + kQrReader + " (zbar-tools) found no code in " + png + ">";
  return text;
}

class ProgramRun : public ::testing::Test {
 protected:
  ProgramRun() {
    std::string pattern = (fs::temp_directory_path() / "ov-e2e-XXXXXX").string();
    home_ = ::mkdtemp(pattern.data());
    data_ = home_ / ".local/share/app.orvanel.desktop";
    fs::create_directories(home_ / "run");
    fs::permissions(home_ / "run", fs::perms::owner_all);
    tcp_ = free_port<asio::ip::tcp::acceptor>();
    udp_ = free_port<asio::ip::udp::socket>();
  }
  ~ProgramRun() override {
    for (pid_t pid : pids_) {
      if (::kill(pid, 0) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
    // The program's web processes may still be writing their caches after it ended. They hold
    // its standard output (children inherit it), so its end says the last of them is gone.
    for (int out : outputs_) {
      wait_output_end(out);
      ::close(out);
    }
    std::error_code error;
    fs::remove_all(home_, error);
    if (shared_display_)
      shared_display_->empty() ? ::unsetenv("DISPLAY") : ::setenv("DISPLAY", shared_display_->c_str(), 1);
  }

  // The program's windows go to a display of the test's own, and the test's tools (xdotool,
  // screenshots) with them: the keyboard focus and the pointer are then the test's alone, which
  // on a display shared with other tests' windows they are not.
  void use_display_of_its_own() {
    own_display_ = std::make_unique<ov::testing::VirtualDisplay>(1920, 1080);
    ASSERT_TRUE(own_display_->ok()) << own_display_->error();
    display_ = own_display_->name();
    if (!shared_display_)
      shared_display_ = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    ::setenv("DISPLAY", display_.c_str(), 1);
  }

  // Reads a launch's standard output to its end, for at most half a minute.
  static void wait_output_end(int out) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{out, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
        return;
      char chunk[4096];
      if (::read(out, chunk, sizeof chunk) <= 0)
        return;
    }
  }

  void SetUp() override {
    std::string why;
    if (ov::testing::display_for_windows(&why).empty())
      GTEST_SKIP() << "needs a display: " << why;
  }

  pid_t launch(std::vector<std::string> args = {}, std::vector<std::string> extra_env = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      // A developer's Wayland session stays out: the program runs on the test's display and
      // buses, and would otherwise take the session's portal for its input.
      if (entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_", 0) == 0 ||
          entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0 ||
          entry.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
          (!display_.empty() && entry.rfind("DISPLAY=", 0) == 0))
        continue;
      env.push_back(entry);
    }
    env.push_back("HOME=" + home_.string());
    env.push_back("XDG_RUNTIME_DIR=" + (home_ / "run").string());
    env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home_ / "no-bus").string());
    env.push_back("ORVANEL_TEST_TCP_PORT=" + std::to_string(tcp_));
    env.push_back("ORVANEL_TEST_UDP_PORT=" + std::to_string(udp_));
    env.push_back("ORVANEL_TEST_BIND=127.0.0.1");
    if (display_.empty())
      env.push_back("ORVANEL_TEST_POSTED=" + (home_ / "posted.jsonl").string());
    else
      env.push_back("DISPLAY=" + display_);
    // A test's entry takes the place of a default of the same name.
    for (auto& e : extra_env) {
      const std::string name = e.substr(0, e.find('=') + 1);
      std::erase_if(env, [&](const std::string& entry) { return entry.rfind(name, 0) == 0; });
      env.push_back(e);
    }
    std::vector<std::string> argv{program_.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argp, envp;
    for (auto& a : argv)
      argp.push_back(a.data());
    argp.push_back(nullptr);
    for (auto& e : env)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string err = (home_ / ("stderr-" + std::to_string(pids_.size()))).string();
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Standard output is a pipe the fixture reads at its end (see the destructor); the program
    // writes next to nothing there.
    int out[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) == 0) {
      posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
      outputs_.push_back(out[0]);
    } else {
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    // The program gets nothing of the test's own (its phones' connections, its servers).
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    if (out[1] >= 0)
      ::close(out[1]);
    pids_.push_back(pid);
    return pid;
  }

  std::string stderr_of(std::size_t launch_index) {
    return read_file(home_ / ("stderr-" + std::to_string(launch_index)));
  }

  // The exit status; none when it did not end in time. A signal shows as 128 + its number. The
  // bound is for a program that hangs: a quit on a busy machine, with the web processes ending
  // first, can take many seconds.
  std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit = 1min) {
    std::optional<int> code;
    eventually(
        [&] {
          int status = 0;
          if (::waitpid(pid, &status, WNOHANG) != pid)
            return false;
          code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          return true;
        },
        limit);
    return code;
  }

  // Whether every program this test launched has ended. Their statuses stay for wait_exit.
  bool all_ended() const {
    for (pid_t pid : pids_) {
      siginfo_t info{};
      // Fails only for a child already collected, which has ended too.
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid != pid)
        return false;
    }
    return true;
  }

  // Waits until `done` for as long as a program this test launched runs: a start or an answer
  // that is slow on a busy machine still comes, and once every program has ended none can. The
  // last bound stays well inside the test runner's.
  bool while_running(const std::function<bool()>& done, std::chrono::milliseconds limit = 2min) {
    bool met = false;
    eventually(
        [&] {
          // Ended first: `done` then sees all a program did before it ended.
          const bool over = all_ended();
          return (met = done()) || over;
        },
        limit);
    return met;
  }

  // The launched program's first files are in its data folder.
  bool started() { return started_in(data_); }
  bool started_in(const fs::path& data) {
    return while_running([&] {
      std::error_code error;
      return fs::exists(data / "warning.png", error) && fs::exists(data / "telemetry-id", error);
    });
  }

  // The windows of this program's process (other programs on the display may be named alike).
  std::size_t program_windows(pid_t pid, bool only_visible) {
    return count_lines(run_text("xdotool search --all --pid " + std::to_string(pid) +
                                (only_visible ? " --onlyvisible" : "") +
                                " --name '^Orvanel$' 2>/dev/null"));
  }

  // The X id of this program's settings window (the one at least 700 pixels wide); empty when it
  // is not shown.
  std::string settings_window(pid_t pid) {
    std::istringstream ids(run_text("xdotool search --all --onlyvisible --pid " + std::to_string(pid) +
                                    " --name '^Orvanel$' 2>/dev/null"));
    for (std::string id; std::getline(ids, id);) {
      const std::string geometry = run_text("xdotool getwindowgeometry --shell " + id);
      const auto at = geometry.find("WIDTH=");
      if (at != std::string::npos && std::stoi(geometry.substr(at + 6)) >= 700)
        return id;
    }
    return "";
  }

  // A phone saved by an earlier run (paired 12 days and last seen 3 hours before the clock the
  // program and its screenshots read), the "network-asked" marker, and a usage-event sink.
  void prepare_saved_phone() {
    fs::create_directories(data_);
    auto keychain = std::make_shared<keychain::FileKeychain>(home_ / ".config/app.orvanel.desktop/keychain");
    const auto now = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    PhoneStore store(data_, std::make_unique<KeychainSealer>(keychain),
                     {Phone{phone_.id, phone_.name, phone_.model, token_, now - 12 * 86400, now - 3 * 3600}});
    ASSERT_TRUE(store.save_phones());
    std::ofstream(data_ / "network-asked") << "1";
    std::ofstream(home_ / "ca.pem") << ca_.cert_pem();
  }
  std::vector<std::string> sink_env() {
    return {"ORVANEL_TEST_ANALYTICS_HOST=" + sink_.host(),
            "ORVANEL_TEST_ANALYTICS_CA=" + (home_ / "ca.pem").string()};
  }

  // The saved phone's session, its greeting read.
  // Waits until the program answers discovery on its port: its link is up.
  bool answers_discovery() {
    return while_running(
        [&] { return sim::discover("127.0.0.1", udp_, sim::discovery_request(), 300ms).ok(); });
  }

  // The connection waits until the link listens: a page that has loaded says nothing of it.
  std::unique_ptr<sim::Connection> connect_saved_phone() {
    std::optional<Result<std::unique_ptr<sim::Connection>>> opened;
    while_running([&] { return (opened = sim::Connection::open({.port = tcp_}))->ok(); });
    auto conn = std::move(*opened);
    EXPECT_TRUE(conn) << conn.error().text;
    if (!conn)
      return nullptr;
    auto outcome = sim::connect_known(**conn, phone_, token_);
    EXPECT_TRUE(outcome.accepted) << outcome.error << outcome.refusal.dump();
    EXPECT_TRUE(sim::read_session_start(**conn, false, outcome.first_session_frame));
    return std::move(conn).value();
  }

  std::vector<Json> posted() {
    std::vector<Json> events;
    std::istringstream lines(read_file(home_ / "posted.jsonl"));
    for (std::string line; std::getline(lines, line);)
      events.push_back(Json::parse(line)["posted"]);
    return events;
  }

  // Whether the usage-event sink received an event of that name.
  bool sent_usage_event(std::string_view name) {
    for (const auto& request : sink_.requests()) {
      if (Json::parse(request.body)["event"] == name)
        return true;
    }
    return false;
  }

  // What an orderly quit leaves: goodbye and close for the phone, exit 0, the held Shift
  // released last, the session's end sent.
  void expect_orderly_quit(pid_t pid, sim::Connection& conn) {
    auto goodbye = sim::read_until(conn, 48);
    ASSERT_TRUE(goodbye) << goodbye.error().text;
    EXPECT_EQ(goodbye->json(), Json({{"reason", "quit"}}));
    EXPECT_TRUE(conn.wait_closed());
    EXPECT_EQ(wait_exit(pid), 0) << stderr_of(0);
    auto events = posted();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["type"], event_type::kFlagsChanged) << events.back().dump();
    bool session_end = false;
    for (const auto& request : sink_.requests()) {
      auto body = Json::parse(request.body);
      if (body["event"] == "desktop_session_end")
        session_end = body["properties"]["reason"] == "quit";
    }
    EXPECT_TRUE(session_end);
  }

  sim::SimPhone phone_ = sim::SimPhone::random("Pixel");
  const std::string token_ = std::string(64, 'd');
  http::testing::TestCa ca_;
  http::testing::LoopbackHttpsServer sink_{ca_.issue({"127.0.0.1"})};
  fs::path home_;
  fs::path data_;
  std::uint16_t tcp_ = 0;
  std::uint16_t udp_ = 0;
  std::vector<pid_t> pids_;
  std::vector<int> outputs_;  // the reading ends of the launches' standard output
  // The program launched: the test build where it was built, unless a test installs it elsewhere.
  fs::path program_ = ORVANEL_TESTBUILD_PATH;
  // A display of the test's own: the program runs there and posts to it, recording nothing.
  std::string display_;
  std::unique_ptr<ov::testing::VirtualDisplay> own_display_;
  std::optional<std::string> shared_display_;  // DISPLAY before use_display_of_its_own
};

// The settings window's page calls the commands, as a person's clicks would.
class ScriptedRun : public ProgramRun {
 protected:
  void SetUp() override {
    ProgramRun::SetUp();
    if (IsSkipped())
      return;
    ASSERT_EQ(::mkfifo((home_ / "scripts").c_str(), 0600), 0);
  }

  std::vector<std::string> script_env() {
    return {"ORVANEL_TEST_SCRIPTS=" + (home_ / "scripts").string(),
            "ORVANEL_TEST_SCRIPT_ANSWERS=" + (home_ / "answers").string()};
  }

  // Runs one line of script in the page; its answer ("ok <json>" or "error <text>").
  std::string script(const std::string& body) { return answer_to(send_script(body)); }

  // Sends one line of script without waiting for its answer; the number its answer will carry.
  std::size_t send_script(const std::string& body) {
    if (!scripts_)
      scripts_ = std::make_unique<std::ofstream>(home_ / "scripts");
    *scripts_ << body << '\n' << std::flush;
    return ++sent_;
  }

  // The answer to the script numbered `number` (the program starts each answer with the number
  // of its line); empty when none came.
  std::string answer_to(std::size_t number) {
    const std::string tag = std::to_string(number) + ' ';
    std::string line;
    while_running([&] {
      // Only whole lines: the program may be half-way through writing a long answer.
      std::string written = read_file(home_ / "answers");
      written.erase(written.rfind('\n') == std::string::npos ? 0 : written.rfind('\n') + 1);
      std::istringstream answers(written);
      for (std::string l; std::getline(answers, l);) {
        if (l.starts_with(tag)) {
          line = l.substr(tag.size());
          return true;
        }
      }
      return false;
    });
    return line;
  }

  // With ORVANEL_E2E_SCREENSHOTS naming a folder, a picture of the program's settings window
  // goes there as <name>.png.
  void screenshot(pid_t pid, const std::string& name) {
    const char* folder = std::getenv("ORVANEL_E2E_SCREENSHOTS");
    if (folder == nullptr)
      return;
    std::this_thread::sleep_for(1s);  // the last drawing reaches the screen, also on a busy machine
    if (const std::string id = settings_window(pid); !id.empty())
      run_text("/usr/bin/import -window " + id + " '" + (fs::path(folder) / (name + ".png")).string() + "' 2>&1");
  }

  std::string invoke(const std::string& command, const std::string& args = "{}") {
    return script(invoke_line(command, args));
  }
  static std::string invoke_line(const std::string& command, const std::string& args = "{}") {
    return "return await window.__ORVANEL__.invoke(\"" + command + "\", " + args + ");";
  }

  // Whether the settings page answers its script pipe, waiting while the program runs.
  bool page_answers() {
    return while_running(
        [&] { return script("return typeof window.__ORVANEL__;") == "ok \"object\""; });
  }
  void wait_page() {
    ASSERT_TRUE(page_answers()) << (all_ended() ? "the program has ended"
                                                : "the page did not answer");
  }

  std::unique_ptr<std::ofstream> scripts_;
  std::size_t sent_ = 0;
};

}  // namespace ov::app::e2e
