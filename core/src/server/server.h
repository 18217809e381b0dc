// The phone link's shared state: made once by `new_server` and shared by the shell, the
// listener, every connection task and every session.
//
// Threads it owns, beside the runtime that runs its tasks: "ov-preset-read" reads the phones'
// completed preset snapshots; "ov-store" (its PhoneStore's) writes "phones.bin". Neither
// takes the state lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include <asio/ssl/context.hpp>
#include <nlohmann/json.hpp>

#include "async/broadcast.h"
#include "async/worker_thread.h"
#include "common/result.h"
#include "crypto/sha256.h"
#include "input/input_channel.h"
#include "pairing/pairing_window.h"
#include "server/server_config.h"
#include "server/server_event.h"
#include "server/server_state.h"
#include "store/phone_store.h"

namespace ov {

class Server {
 public:
  struct Fields;  // what new_server assembles
  explicit Server(Fields parts);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  const ServerConfig& config() const { return config_; }
  const ServerOptions& options() const { return options_; }
  const std::string& host_id() const { return host_id_; }
  const std::string& fingerprint_hex() const { return fingerprint_hex_; }
  const Sha256Digest& fingerprint() const { return fingerprint_; }
  asio::ssl::context& tls_context() const { return *tls_; }
  input::InputSender& input() { return input_; }

  // The instant of the pairing window's clock.
  Instant now() const { return options_.clock(); }

  // Sends to every current receiver; never waits, never fails.
  void publish(ServerEvent event) const;
  // A receiver of every event sent after this call.
  [[nodiscard]] BroadcastReceiver<ServerEvent> subscribe_events() const;
  // How many events went out to receivers so far; a receiver whose position() has reached it
  // has taken every one of them.
  [[nodiscard]] std::uint64_t events_published() const;
  // Turns the pairing window's notes into events.
  [[nodiscard]] PairingSink pairing_sink() const;

  [[nodiscard]] std::string computer_name() const;
  // Drops control characters, keeps 64 characters, trims; empty falls back to the configured
  // name. Publishes `Changed` every time.
  std::string set_computer_name(std::string_view name);

  [[nodiscard]] LockedState lock_state() { return LockedState(state_mutex_, state_); }

  // Per-phone maps with their own locks (taken after the state lock, never before).
  struct PhoneMaps {
    std::mutex mutex;
    std::map<std::string, nlohmann::json> values;
    std::map<std::string, std::vector<std::string>> carries;
    std::map<std::string, bool> linked;
  };
  PhoneMaps& phone_maps() { return phone_maps_; }

  std::mutex& app_text_mutex() { return app_text_mutex_; }

  // The thread "ov-preset-read", where the phones' completed preset snapshots are read, away
  // from the network thread and the state lock.
  WorkerThread& preset_reader() { return preset_reader_; }
  std::optional<std::string>& app_text() { return app_text_; }

  std::atomic<std::uint16_t> udp_port{0};
  // The TCP port the listener is bound to (the configured one, or the port the system picked
  // when the configuration asks for port 0); what discovery advertises.
  std::atomic<std::uint16_t> tcp_port{0};
  std::atomic<bool> discovery_enabled{true};
  std::atomic<bool> listening{false};
  std::atomic<bool> link_probe{false};
  std::atomic<bool> preset_mirror{false};
  // Session tasks still running (registered or winding down), so that an orderly exit can let
  // them write their last frames.
  std::atomic<int> live_sessions{0};

 private:
  input::InputSender input_;
  ServerConfig config_;
  ServerOptions options_;
  std::string host_id_;
  std::string fingerprint_hex_;
  std::shared_ptr<asio::ssl::context> tls_;
  mutable Broadcast<ServerEvent> events_;
  mutable std::shared_mutex name_mutex_;
  std::string name_;
  Sha256Digest fingerprint_{};
  std::mutex state_mutex_;
  ServerState state_;
  PhoneMaps phone_maps_;
  std::mutex app_text_mutex_;
  std::optional<std::string> app_text_;
  WorkerThread preset_reader_{"ov-preset-read"};  // last: its jobs finish before the rest goes
};

struct Server::Fields {
  input::InputSender input;
  ServerConfig config;
  ServerOptions options;
  std::string host_id;
  Sha256Digest fingerprint{};
  std::shared_ptr<asio::ssl::context> tls;
  PhoneStore phones;
};

// Reads or makes "identity.bin" in the store's folder, builds the TLS configuration and the
// server. Fails when the identity cannot be read, unsealed, parsed, made or stored, or when
// the TLS library refuses it; an existing file is never replaced.
[[nodiscard]] Result<std::shared_ptr<Server>> new_server(ServerConfig config, PhoneStore phones,
                                                         input::InputSender input,
                                                         ServerOptions options = {});

// The advertised-name rules on their own.
[[nodiscard]] std::string clean_computer_name(std::string_view name, std::string_view fallback);

}  // namespace ov
