/*
 * Turns a server event into its name and its JSON form. event_json writes the name under "event"
 * first, then std::visit picks the Describe overload for the alternative held, which adds that
 * event's fields to the same object. The name comes from a table read by the variant's index, so
 * neither function keeps any state.
 */
#include "server/server_event.h"

namespace ov {
namespace {

struct Describe {
  nlohmann::ordered_json& out;

  void operator()(const events::SessionStarted& e) {
    out["phone_id"] = e.phone_id;
    out["name"] = e.name;
    out["os"] = e.os;
    out["app"] = e.app;
    out["aid"] = e.aid;
    out["preset_mirror"] = e.preset_mirror;
    out["motion"] = e.motion;
    out["just_paired"] = e.just_paired;
    out["auto_idle"] = e.auto_idle;
    out["session_id"] = e.session_id;
  }
  void operator()(const events::SessionEnded& e) {
    out["phone_id"] = e.phone_id;
    out["reason"] = e.reason;
    out["session_id"] = e.session_id;
  }
  void operator()(const events::SasRequested& e) {
    out["name"] = e.name;
    out["model"] = e.model;
    out["code"] = e.code;
    out["request_id"] = e.request_id;
  }
  void operator()(const events::SasWithdrawn& e) { out["request_id"] = e.request_id; }
  void operator()(const events::PairingResult& e) {
    out["result"] = e.result;
    if (e.method)
      out["method"] = *e.method;
  }
  void operator()(const events::Refused& e) { out["code"] = e.code; }
  void operator()(const events::PhoneUpdated& e) { out["phone_id"] = e.phone_id; }
  void operator()(const events::BtWake& e) {
    out["phone_id"] = e.phone_id;
    out["session_id"] = e.session_id;
  }
  // Events without fields still need an overload, since std::visit must compile for each
  // alternative.
  void operator()(const events::Changed&) {}
  void operator()(const events::PairingOpened&) {}
  void operator()(const events::ListenerChanged&) {}
  void operator()(const events::PresetsChanged&) {}
  void operator()(const events::PresetInteraction&) {}
};

// Kept in the order of ServerEvent's alternatives: index 3 is SasWithdrawn. The assertion below
// compares only the counts, so two swapped entries would still compile and give wrong names.
constexpr std::string_view names[] = {
    "SessionStarted", "SessionEnded",      "SasRequested",    "SasWithdrawn", "Changed",
    "PairingOpened",  "PairingResult",     "ListenerChanged", "Refused",      "PhoneUpdated",
    "PresetsChanged", "PresetInteraction", "BtWake"};
static_assert(std::size(names) == std::variant_size_v<ServerEvent>);

}  // namespace

std::string_view event_name(const ServerEvent& event) {
  return names[event.index()];
}

nlohmann::ordered_json event_json(const ServerEvent& event) {
  // The ordered type keeps insertion order, so "event" stays the first key.
  nlohmann::ordered_json out;
  out["event"] = std::string(event_name(event));
  std::visit(Describe{out}, event);
  return out;
}

}  // namespace ov
