// The view record: the one JSON object both pages draw from (`get_view`).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "main/app.h"

namespace ov::app {

// The keys in their order. Computing it may end the pairing window: an expired one, and one
// that the Add dialog can no longer use (the pairing guard). Needs the App record.
[[nodiscard]] nlohmann::ordered_json build_view(AppHandle& handle);

// build_view as compact JSON text.
[[nodiscard]] std::string get_view(AppHandle& handle);

// The network record's JSON form.
[[nodiscard]] nlohmann::ordered_json network_json(const NetworkRecord& network);

}  // namespace ov::app
