// The capability list a session advertises, from the server's facts and the session's own.
// It calls the platform's `gamepad_available` and the "input allowed" answer: never call it
// while holding the server state lock.
#pragma once

#include <string>
#include <vector>

#include "server/proofs.h"
#include "server/server.h"

namespace ov {

[[nodiscard]] std::vector<std::string> session_capabilities(const Server& server, bool link_probe,
                                                            bool preset_mirror, bool motion);

}  // namespace ov
