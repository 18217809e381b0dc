/*
 * Applies a phone's Bluetooth report to the saved phone and the per-phone maps, and turns its
 * Bluetooth wake into an event. Both handlers take the state lock and then look for the session,
 * so a late frame from a session that is no longer registered changes nothing. The report is
 * parsed before that lock; the maps' own mutex is taken inside it, in short scopes.
 */
#include "server/bt_reports.h"

#include <optional>
#include <string>
#include <vector>

#include "frame/json_message.h"
#include "server/proofs.h"
#include "server/text.h"

namespace ov {
namespace {

constexpr std::size_t bt_name_max_chars = 64;

bool session_registered(const ServerState& state, std::uint64_t session_id) {
  for (const auto& [id, entry] : state.sessions) {
    if (entry.session_id == session_id)
      return true;
  }
  return false;
}

}  // namespace

void handle_bt_report(Server& server, std::string_view phone_id, std::uint64_t session_id,
                      std::span<const std::uint8_t> payload) {
  auto parsed = parse_json_message(payload);
  if (!parsed || !parsed->is_object())
    return;
  const auto& report = *parsed;
  std::string name = trim_white_space(string_field(report, "name", bt_name_max_chars));
  // Stays empty when "bonded" is absent or not a boolean, which is kept apart from a plain false.
  std::optional<bool> bonded;
  if (auto it = report.find("bonded"); it != report.end() && it->is_boolean())
    bonded = it->get<bool>();
  std::vector<std::string> carries;
  if (auto it = report.find("carries"); it != report.end() && it->is_array())
    carries = accepted_capabilities(*it).value_or(std::vector<std::string>{});
  std::optional<bool> linked;
  if (auto it = report.find("linked"); it != report.end() && it->is_boolean())
    linked = it->get<bool>();

  const std::string id(phone_id);
  bool changed = false;
  {
    auto state = server.lock_state();
    if (!session_registered(*state, session_id))
      return;

    // Without a boolean "linked" the map entry is erased, so an unknown link state is not stored
    // as false.
    if (!linked) {
      std::lock_guard lock(server.phone_maps().mutex);
      server.phone_maps().linked.erase(id);
    } else {
      {
        std::lock_guard lock(server.phone_maps().mutex);
        server.phone_maps().linked[id] = *linked;
      }
      auto marked = state->phones.mark_bt_tells_link(id);
      changed = marked && *marked;
      auto saved = find_phone(state->phones.phones(), id);
      // A nameless report borrows the saved name. If it also lacks "bonded", a live link or a
      // saved bond counts as bonded: linked=false with a saved bond still gives true.
      if (saved && name.empty() && !saved->bt_name.empty()) {
        name = saved->bt_name;
        if (!bonded) {
          if (*linked || saved->bt_bonded == true)
            bonded = true;
        }
      }
    }

    auto bt = state->phones.set_phone_bt(id, name, bonded);
    changed = (bt && *bt) || changed;

    {
      std::lock_guard lock(server.phone_maps().mutex);
      // A phone new to the map starts with an empty list here, so a first report that carries
      // nothing is no change. The comparison must precede the move.
      auto& entry = server.phone_maps().carries[id];
      changed = entry != carries || changed;
      entry = std::move(carries);
    }

    if (changed)
      server.publish(events::PhoneUpdated{id});
  }
}

void handle_bt_wake(Server& server, std::string_view phone_id, std::uint64_t session_id) {
  auto state = server.lock_state();
  if (session_registered(*state, session_id))
    server.publish(events::BtWake{std::string(phone_id), session_id});
}

}  // namespace ov
