/*
 * Combines the caller's snapshot of program state with facts read from the system into one
 * ConnectionCheck, then renders that record in two ways: as problem keys and as JSON for the page.
 * The command at the end runs the check once and derives both from the same record, so the tracked
 * failures and the answer describe the same moment. Nothing is kept here between calls; the
 * AirDrop cache comes in with the environment.
 */
#include "net/connection_check.h"

#include <algorithm>

#include "net/firewall.h"
#include "net/lan_addresses.h"

namespace ov {
namespace {

std::optional<LastConnection> last_connection(const std::vector<Phone>& phones,
                                              const std::vector<std::string>& connected_ids) {
  const auto connected = [&](const Phone& phone) {
    return std::find(connected_ids.begin(), connected_ids.end(), phone.id) != connected_ids.end();
  };
  const Phone* best = nullptr;
  // The pair compares the connected flag before the time, so a connected phone last seen at 100
  // beats an unconnected one seen at 200.
  for (const auto& phone : phones) {
    // ">=": on a complete tie the phone later in the saved list wins.
    if (!best || std::pair(connected(phone), phone.last_seen) >=
                     std::pair(connected(*best), best->last_seen))
      best = &phone;
  }
  if (!best)
    return std::nullopt;
  return LastConnection{best->name, best->last_seen, connected(*best)};
}

}  // namespace

ConnectionCheck run_connection_check(const ConnectionCheckInputs& inputs, ConnectionCheckEnv& env) {
  ConnectionCheck check;
  const std::vector<LanAddress> lan = list_lan_addresses(env.network);
  check.last = last_connection(inputs.saved_phones, inputs.connected_phone_ids);
  if (!lan.empty()) {
    check.address = lan.front().text();
    check.adapter = lan.front().name;
    // The list puts virtual interfaces last, so the front entry can be en0 while the primary
    // address sits on utun3. The whole list is therefore searched, and a VPN is named only when
    // the interface carrying the primary address is virtual.
    if (const auto primary = env.network.primary_ipv4()) {
      for (const auto& entry : lan) {
        if (entry.address == *primary && is_virtual_interface(entry)) {
          check.vpn = entry.name;
          break;
        }
      }
    }
  }
  check.listening = inputs.listening;
  check.firewall = firewall_state(env.runner, env.executable);
  check.input = inputs.input_allowed ? InputPermission::allowed : InputPermission::not_allowed;
  check.network = inputs.network_asked;
  check.airdrop_everyone = env.airdrop.read(env.runner);
  return check;
}

std::vector<std::string> list_failed_checks(const ConnectionCheck& check) {
  std::vector<std::string> keys;
  if (!check.listening)
    keys.emplace_back("listening");
  // The adapter must be known as well: a "public" profile alone yields no key.
  if (check.adapter && check.profile == "public")
    keys.emplace_back("network_public");
  if (check.vpn)
    keys.emplace_back("vpn");
  if (check.airdrop_everyone)
    keys.emplace_back("airdrop_everyone");
  if (check.firewall == "blocks")
    keys.emplace_back("firewall");
  // not_applicable silences both permission keys, so a false network flag is not reported then
  // either.
  if (check.input != InputPermission::not_applicable) {
    if (check.input == InputPermission::not_allowed)
      keys.emplace_back("accessibility");
    if (!check.network)
      keys.emplace_back("local_network");
  }
  if (!check.last)
    keys.emplace_back("no_phone");
  return keys;
}

nlohmann::ordered_json connection_check_json(const ConnectionCheck& check) {
  using nlohmann::ordered_json;
  // ordered_json writes keys in the order they are first assigned, so moving an assignment here
  // changes the dumped text.
  ordered_json out = ordered_json::object();
  out["listening"] = check.listening;
  out["address"] = check.address ? ordered_json(*check.address) : ordered_json(nullptr);
  if (check.adapter) {
    ordered_json network = ordered_json::object();
    network["profile"] = check.profile;
    network["medium"] = check.medium;
    network["adapter"] = *check.adapter;
    out["network"] = std::move(network);
  } else {
    out["network"] = nullptr;
  }
  out["firewall"] = check.firewall;
  if (check.input == InputPermission::not_applicable) {
    out["permissions"] = nullptr;
  } else {
    ordered_json permissions = ordered_json::object();
    permissions["input"] = check.input == InputPermission::allowed;
    permissions["network"] = check.network;
    out["permissions"] = std::move(permissions);
  }
  out["vpn"] = check.vpn ? ordered_json(*check.vpn) : ordered_json(nullptr);
  out["airdrop_everyone"] = check.airdrop_everyone;
  if (check.last)
    out["last"] = ordered_json::array({check.last->name, check.last->last_seen, check.last->connected});
  else
    out["last"] = nullptr;
  return out;
}

nlohmann::ordered_json connection_check_command(
    const ConnectionCheckInputs& inputs, ConnectionCheckEnv& env,
    const std::function<void(std::string_view event, nlohmann::json properties)>& track) {
  const ConnectionCheck check = run_connection_check(inputs, env);
  // Calling an empty std::function throws, so a caller without tracking is skipped here and still
  // gets its answer.
  if (track)
    track("desktop_check", {{"failed", list_failed_checks(check)}});
  return connection_check_json(check);
}

}  // namespace ov
