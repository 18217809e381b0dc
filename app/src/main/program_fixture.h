// Test support: the program on the recording shell, with a HOME of its own in a temporary
// folder, the link on loopback ports the system picks, and every service injected.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "main/app.h"
#include "main/program.h"
#include "main/settings_files.h"
#include "ports/input_sources.h"
#include "ports/memory_keychain.h"
#include "ports/recording_event_poster.h"
#include "process/process_runner.h"
#include "server/session_registry.h"
#include "shell/fake_shell.h"
#include "store/key_sealer.h"
#include "store/phone_store.h"
#include "system_facts/system_facts.h"

namespace ov::app::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every probe datagram the program sends, instead of sending it.
struct ProbeLog {
  struct Sent {
    std::string address;
    std::uint16_t port = 0;
    std::string bytes;
    bool broadcast = false;
  };
  std::mutex mutex;
  std::vector<Sent> sent;
  int sockets = 0;
};

class RecordingProbeSocket final : public ProbeSocket {
 public:
  explicit RecordingProbeSocket(std::shared_ptr<ProbeLog> log) : log_(std::move(log)) {}
  Status enable_broadcast() override {
    broadcast_ = true;
    return {};
  }
  Status send_to(std::string_view ipv4, std::uint16_t port,
                 std::span<const std::uint8_t> bytes) override {
    std::lock_guard lock(log_->mutex);
    log_->sent.push_back({std::string(ipv4), port, std::string(bytes.begin(), bytes.end()), broadcast_});
    return {};
  }

 private:
  std::shared_ptr<ProbeLog> log_;
  bool broadcast_ = false;
};

class ProgramFixture : public ::testing::Test {
 protected:
  ProgramFixture() {
    std::string pattern = (fs::temp_directory_path() / "ov-program-XXXXXX").string();
    home_ = ::mkdtemp(pattern.data());
    data_ = home_ / ".local/share/app.orvanel.desktop";
    sealer_key_ = std::make_shared<keychain::MemoryKeychain>();
  }
  ~ProgramFixture() override {
    stop_program();
    std::error_code ignored;
    fs::remove_all(home_, ignored);
  }

  // The usage events queued so far are handled, then the sender thread ends with the App; no
  // thread may still be posting when the process exits. A fixture whose hooks capture its own
  // members calls this from its destructor, so nothing runs them once those members are gone.
  void stop_program() {
    if (!handle_)
      return;
    if (handle_->app() != nullptr)
      (void)flush_telemetry(*handle_->app()->telemetry, 5s);
    handle_.reset();
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    while (thread_count() > threads_at_start_ + 1 && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(5ms);
  }

  Services test_services() {
    Services services;
    services.list_lan_addresses = [this] {
      std::lock_guard lock(mutex_);
      return lan_;
    };
    services.list_interface_broadcasts = [this] {
      std::lock_guard lock(mutex_);
      return broadcasts_;
    };
    services.bind_probe_socket = [log = probes_]() -> Result<std::unique_ptr<ProbeSocket>> {
      std::lock_guard lock(log->mutex);
      ++log->sockets;
      return std::unique_ptr<ProbeSocket>(std::make_unique<RecordingProbeSocket>(log));
    };
    services.read_airdrop_everyone = [] { return false; };
    services.open_settings_pane = [this](std::string_view pane) -> Status {
      std::lock_guard lock(mutex_);
      panes_.emplace_back(pane);
      return {};
    };
    services.event_poster = poster_;
    services.input_sources = &sources_;
    services.keychain = sealer_key_;
    services.processes = processes_;
    services.system_facts = &facts_;
    services.env = [this](const char* name) -> std::optional<std::string> {
      std::lock_guard lock(mutex_);
      if (auto it = env_.find(name); it != env_.end())
        return it->second;
      return std::nullopt;
    };
    services.system_computer_name = [this]() -> std::optional<std::string> {
      std::lock_guard lock(mutex_);
      return computer_name_;
    };
    return services;
  }

  ProgramOptions test_options() {
    ProgramOptions options;
    options.hidden = hidden_;
    options.tcp_port = 0;
    options.udp_port = 0;
    options.server_options.bind_address = asio::ip::make_address("127.0.0.1");
    options.server_options.listener_retry = 200ms;
    options.clock = [this] { return Clock::time_point(std::chrono::seconds(now_.load())); };
    options.telemetry.service.host = "";  // nothing leaves
    options.telemetry.os_version = OsVersionNumbers{14, 5, 0};
    options.fatal = [this](const std::string& message) {
      std::lock_guard lock(mutex_);
      fatal_.push_back(message);
    };
    return options;
  }

  // Saves phones as an earlier run would have.
  void save_phones(std::vector<Phone> phones) {
    fs::create_directories(data_);
    PhoneStore store(data_, std::make_unique<KeychainSealer>(sealer_key_), std::move(phones));
    ASSERT_TRUE(store.save_phones());
  }

  // Builds the handle and runs the program's start on the fake shell (setup included).
  void start(std::optional<ProgramOptions> options = std::nullopt) {
    {
      std::lock_guard lock(mutex_);
      env_["HOME"] = home_.string();
    }
    handle_ = std::make_unique<AppHandle>(shell_, services_override_ ? *services_override_ : test_services(),
                                          options ? *options : test_options());
    shell_.run(program_handlers(*handle_));
  }

  // Waits for the listener and for the pages' events that its start caused, so that a test
  // sees only what it does itself.
  void settle() {
    ASSERT_TRUE(wait_listening());
    shell_.run_posted();
    std::size_t seen = shell_.emitted().size();
    for (int quiet = 0; quiet < 10;) {
      std::this_thread::sleep_for(5ms);
      shell_.run_posted();
      std::size_t now = shell_.emitted().size();
      quiet = now == seen ? quiet + 1 : 0;
      seen = now;
    }
    shell_.run_posted();
    shell_.clear_emitted();
  }

  App& app() { return *handle_->app(); }
  Server& server() { return *app().server; }

  bool wait_listening(std::chrono::milliseconds limit = 5s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!server().listening.load()) {
      if (std::chrono::steady_clock::now() > until)
        return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  // A page call from "main" and the turn of the main loop after it (the work the call posted);
  // answers the answer text (error texts as they are).
  std::string call(std::string_view name, std::string args = "{}") {
    auto page = shell_.invoke(name, std::move(args));
    auto answer = page.wait(5s);
    shell_.run_posted();
    if (!answer)
      return "<no answer>";
    return answer->ok() ? answer->value() : answer->error().text;
  }

  // Whether the pages got `event`, once the main loop has run what was posted to it ("changed"
  // is sent from there).
  bool emitted(std::string_view event) {
    shell_.run_posted();
    for (const auto& e : shell_.emitted()) {
      if (e.event == event)
        return true;
    }
    return false;
  }

  static std::size_t thread_count() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task"))
      ++count;
    return count;
  }

  // The permission watcher, started by the first setup of the process, stays.
  std::size_t threads_at_start_ = thread_count();
  fs::path home_;
  fs::path data_;
  std::shared_ptr<keychain::MemoryKeychain> sealer_key_;
  std::shared_ptr<RecordingEventPoster> poster_ = std::make_shared<RecordingEventPoster>();
  MemoryInputSources sources_;
  std::shared_ptr<FakeProcessRunner> processes_ = std::make_shared<FakeProcessRunner>();
  FixedSystemFacts facts_;
  std::shared_ptr<ProbeLog> probes_ = std::make_shared<ProbeLog>();
  std::mutex mutex_;
  std::vector<LanAddress> lan_{{"eth0", "192.168.1.20"}};
  std::vector<InterfaceBroadcast> broadcasts_;
  std::vector<std::string> panes_;
  std::map<std::string, std::string> env_;
  std::optional<std::string> computer_name_ = "Test Desk";
  std::vector<std::string> fatal_;
  std::atomic<std::int64_t> now_{100000};
  bool hidden_ = false;
  std::optional<Services> services_override_;
  shell::FakeShell shell_;
  std::unique_ptr<AppHandle> handle_;
};

}  // namespace ov::app::testing
