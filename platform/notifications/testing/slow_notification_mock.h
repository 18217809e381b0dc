// Test-only: python3-dbusmock's "notification_daemon" template on a private bus, made to take
// its time before it answers, as a notification service that hangs does.
#pragma once

#include <filesystem>
#include <string>

#include "testing/private_bus.h"

namespace ov::testing {

// Starts the mocked notification service on `bus`; with a `log`, the mock writes a line there
// for each call it receives. The handle is not running when the service did not come up.
[[nodiscard]] ChildProcess start_notification_mock(PrivateBus& bus,
                                                   const std::filesystem::path& log = {});

// Makes the service started above take `seconds` before it answers each GetCapabilities and
// Notify call. False when the mock refused.
[[nodiscard]] bool slow_down_notification_mock(const std::string& bus_address, int seconds);

}  // namespace ov::testing
