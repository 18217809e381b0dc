// What the server tells the rest of the program: one broadcast of `ServerEvent`s, 64 deep.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace ov {
namespace events {

struct SessionStarted {
  std::string phone_id;
  std::string name;
  std::string os;
  std::string app;
  std::string aid;
  bool preset_mirror = false;
  bool motion = false;
  bool just_paired = false;
  bool auto_idle = false;
  // The session's own id: a phone's later session has a larger one, so a take-over's old and
  // new sessions are told apart.
  std::uint64_t session_id = 0;
};
struct SessionEnded {
  std::string phone_id;
  std::string reason;
  std::uint64_t session_id = 0;
};
struct SasRequested {
  std::string name;
  std::string model;
  std::string code;  // "123 456"
  std::uint64_t request_id = 0;
};
struct SasWithdrawn {
  std::uint64_t request_id = 0;
};
struct Changed {};
struct PairingOpened {};
struct PairingResult {
  std::string result;
  std::optional<std::string> method;
};
struct ListenerChanged {};
struct Refused {
  std::string code;
};
struct PhoneUpdated {
  std::string phone_id;
};
struct PresetsChanged {};
struct PresetInteraction {};
struct BtWake {
  std::string phone_id;
  std::uint64_t session_id = 0;
};

}  // namespace events

using ServerEvent = std::variant<events::SessionStarted, events::SessionEnded, events::SasRequested,
                                 events::SasWithdrawn, events::Changed, events::PairingOpened,
                                 events::PairingResult, events::ListenerChanged, events::Refused,
                                 events::PhoneUpdated, events::PresetsChanged,
                                 events::PresetInteraction, events::BtWake>;

inline constexpr std::size_t server_event_capacity = 64;

// "SessionStarted", "Refused", ...
[[nodiscard]] std::string_view event_name(const ServerEvent& event);

// {"event":"<name>", ...fields in snake_case}; a missing method is left out.
[[nodiscard]] nlohmann::ordered_json event_json(const ServerEvent& event);

}  // namespace ov
