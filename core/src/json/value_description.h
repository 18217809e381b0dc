// How a reader's complaint names the value it got: "integer `5`", "string \"x\"", "sequence".
// The page shows these complaints inside its argument errors, so every reader uses one wording.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace ov::json {

std::string describe_value(const nlohmann::json& value);

}  // namespace ov::json
