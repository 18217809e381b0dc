/*
 * Prepares a data folder and a keychain folder with one saved phone, starts the link host on them
 * as a child process, and takes the port and fingerprint from the ready line in its log. A failed
 * step in the constructor leaves its reason in error_ and skips the rest, so a caller checks that
 * before connecting. Connections then use the stored phone, token, port and fingerprint, while
 * commands go through the child's input pipe, whose closing is also the signal to quit.
 */
#include "linkhost/session_link_host.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include <nlohmann/json.hpp>

#include "common/hex.h"
#include "crypto/random.h"
#include "keychain/file_keychain.h"
#include "server/test_server.h"
#include "store/key_sealer.h"
#include "store/phone_store.h"
#include "testing/input_warm_up.h"

namespace ov::testing {

namespace {

using namespace std::chrono_literals;

}  // namespace

SessionLinkHost::SessionLinkHost(WaylandDesktop& desktop, const std::string& log_name,
                                 const std::vector<std::string>& extra_env,
                                 const std::vector<std::string>& extra_args)
    : desktop_(desktop),
      log_name_(log_name),
      folder_((desktop.home() / ("linkhost-" + to_hex(random_vector(4)))).string()),
      phone_(sim::SimPhone::random("Session Phone")),
      token_(to_hex(random_vector(32))) {
  const auto data = std::filesystem::path(folder_) / "data";
  const auto keys = std::filesystem::path(folder_) / "keychain";
  std::filesystem::create_directories(data);
  {
    // The store lives only in this block, so it is destroyed before the child opens the same two
    // folders.
    PhoneStore store(data, std::make_unique<KeychainSealer>(std::make_shared<keychain::FileKeychain>(keys)),
                     {saved_phone(phone_, token_)});
    if (!store.save_phones()) {
      error_ = "the phone was not saved";
      return;
    }
  }
  // Port 0 lets the system pick a free port, so hosts running side by side do not collide; the TCP
  // port chosen comes back in the ready line.
  std::vector<std::string> command{LINKHOST_PATH, "--data", data.string(), "--keychain", keys.string(),
                                   "--tcp-port", "0", "--udp-port", "0", "--name", "Session Host"};
  command.insert(command.end(), extra_args.begin(), extra_args.end());
  process_ = desktop_.spawn_with_input(command, log_name_, input_, extra_env);
  if (!process_.running()) {
    error_ = "orvanel-linkhost did not start";
    return;
  }
  if (!desktop_.wait_log(log_name_, "{\"ready\":", 120s)) {
    error_ = "orvanel-linkhost printed no ready line:\n" + log();
    return;
  }
  std::istringstream lines(log());
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("{\"ready\":"))
      continue;
    // With exceptions off, a line that does not parse gives a discarded value; the loop then ends
    // with port_ still 0, which is reported below.
    auto ready = nlohmann::json::parse(line, nullptr, false);
    if (ready.is_discarded())
      break;
    port_ = ready["ready"]["tcp"];
    fingerprint_ = ready["ready"]["fingerprint"];
  }
  if (port_ == 0)
    error_ = "orvanel-linkhost's ready line names no port:\n" + log();
}

SessionLinkHost::~SessionLinkHost() {
  (void)quit();
  // The child has to be gone before its folders are removed, and the error_code overload keeps a
  // failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
}

std::string SessionLinkHost::log() const {
  return desktop_.log(log_name_);
}

Result<std::unique_ptr<sim::Connection>> SessionLinkHost::connect_phone() {
  sim::ConnectOptions options;
  options.port = port_;
  options.pin = fingerprint_;
  options.local_address = "127.0.0.1";
  auto conn = sim::Connection::open(options);
  if (!conn)
    return fail(conn.error().text);
  auto known = sim::connect_known(**conn, phone_, token_, false, 2000ms);
  if (!known.accepted)
    return fail("the saved phone was not let in: " + known.error);
  auto start = sim::read_session_start(**conn, false, known.first_session_frame);
  if (!start)
    return fail(start.error().text);
  // A welcome without "caps" gives an empty array, so callers can search it either way.
  welcome_caps_ = start->welcome.value("caps", nlohmann::json::array());
  return conn;
}

bool SessionLinkHost::send(const std::string& command) {
  const std::string line = command + "\n";
  // A partial write counts as failure, though the host may already have received part of the line.
  return input_ >= 0 && ::write(input_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

int SessionLinkHost::quit() {
  if (!process_.running())
    return -1;
  if (input_ >= 0) {
    ::close(input_);
    // With -1 here a later send() returns false instead of writing to a descriptor number that may
    // have been reused.
    input_ = -1;
  }
  // It quits at the end of its input, letting go of what the phones held.
  int status = 0;
  const auto end = std::chrono::steady_clock::now() + 60s;
  pid_t done = 0;
  while ((done = ::waitpid(process_.pid(), &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(20ms);
  // Still 0 after the 60 seconds, or -1 from a failed waitpid: both end in a stop and -1.
  if (done != process_.pid()) {
    process_.stop();
    return -1;
  }
  // waitpid has already reaped the child, so process_ must let go of a pid the system may give to
  // another process.
  process_.release();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Status warm_up_link(WaylandDesktop& desktop, sim::Connection& conn) {
  auto mouse = [&](std::uint8_t buttons, int dx) {
    // The motion travels as a two's complement byte: a dx of -1 becomes 0xFF.
    const std::vector<std::uint8_t> report{2, buttons, static_cast<std::uint8_t>(static_cast<std::int8_t>(dx)), 0, 0, 0};
    return sim::send_hid(conn, report).ok();
  };
  return warm_up_input(
      desktop,
      {.move = [&](int dx) { return mouse(0, dx); },
       .click = [&] { return mouse(1, 0) && mouse(0, 0); },
       .tap_shift = [&] {
         return sim::send_hid(conn, sim::keyboard_report(0x02)) && sim::send_hid(conn, sim::keyboard_report(0));
       }});
}

}  // namespace ov::testing
