// The connection check: why a phone cannot reach this computer, gathered in one pass.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/airdrop.h"
#include "net/network_source.h"
#include "process/process_runner.h"
#include "store/phone.h"

namespace ov {

enum class InputPermission { allowed, not_allowed, not_applicable };

struct LastConnection {
  std::string name;
  std::uint64_t last_seen = 0;  // Unix seconds, as saved
  bool connected = false;
  friend bool operator==(const LastConnection&, const LastConnection&) = default;
};

struct ConnectionCheck {
  std::optional<std::string> address;  // the first LAN address, dotted
  std::optional<std::string> adapter;  // its interface; present exactly when address is
  std::string profile = "none";        // always "none" on this system
  std::string medium = "other";        // always "other" on this system
  std::optional<std::string> vpn;      // the virtual interface carrying the primary address
  std::optional<LastConnection> last;  // none when no phone is saved
  std::string firewall = "unknown";    // "unknown", "off", "blocks", "allows"
  InputPermission input = InputPermission::not_allowed;
  bool network = false;  // the local-network step was taken ("network-asked")
  bool listening = false;
  bool airdrop_everyone = false;
  friend bool operator==(const ConnectionCheck&, const ConnectionCheck&) = default;
};

// What the program knows itself, read when the check starts.
struct ConnectionCheckInputs {
  bool listening = false;      // the phone link's listening flag
  bool network_asked = false;  // the program's network-asked flag
  bool input_allowed = false;  // input events may be posted now
  std::vector<Phone> saved_phones;
  std::vector<std::string> connected_phone_ids;
};

// Where the system's facts come from.
struct ConnectionCheckEnv {
  NetworkSource& network;
  ProcessRunner& runner;
  AirDropCache& airdrop;
  std::optional<std::filesystem::path> executable;  // the program's own path, for the firewall
};

// Never fails: every fact that cannot be read has its fallback. Blocking (child processes).
[[nodiscard]] ConnectionCheck run_connection_check(const ConnectionCheckInputs& inputs,
                                                   ConnectionCheckEnv& env);

// Problem keys in the order listening, network_public, vpn, airdrop_everyone, firewall,
// accessibility, local_network, no_phone; only those that apply.
[[nodiscard]] std::vector<std::string> list_failed_checks(const ConnectionCheck& check);

// The `connection_check` command's answer: {"listening", "address", "network", "firewall",
// "permissions", "vpn", "airdrop_everyone", "last"} in this order.
[[nodiscard]] nlohmann::ordered_json connection_check_json(const ConnectionCheck& check);

// The whole `connection_check` page command: runs the check, queues the usage event
// "desktop_check" {"failed": [keys]} through `track` (the program's `track_event`) and answers
// `connection_check_json`.
[[nodiscard]] nlohmann::ordered_json connection_check_command(
    const ConnectionCheckInputs& inputs, ConnectionCheckEnv& env,
    const std::function<void(std::string_view event, nlohmann::json properties)>& track);

}  // namespace ov
