// What setup hands to the server: `ServerConfig` (the program's own facts, the platform hooks
// and the ports) and `ServerOptions` (what tests replace: clocks, time limits, bind address).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <asio/ip/address.hpp>

#include "input/input_channel.h"
#include "pairing/backoff.h"

namespace ov {

// Platform functions the server calls; the first four come together or not at all (a server
// without them offers no typed text, layouts or gamepad). `bt_controller_address` may be empty.
struct PlatformHooks {
  std::function<std::optional<std::string>()> current_layout;
  std::function<std::vector<std::string>()> list_layouts;
  input::SelectLayoutHook select_layout;
  std::function<bool()> gamepad_available;
  // 12 upper-case hex digits. Called in every welcome on the link's thread: it must answer at
  // once with what is known.
  std::function<std::optional<std::string>()> bt_controller_address;
};

struct ServerConfig {
  std::string platform = "mac";
  std::string name;  // the first advertised name, and what an empty new name falls back to
  std::string os = "macos";
  std::string version = "1.1.0";
  std::optional<std::string> bt_name;
  std::optional<std::string> model;
  std::optional<PlatformHooks> hooks;
  std::uint16_t tcp_port = 47820;
  std::uint16_t udp_port = 47821;
};

struct ServerOptions {
  // The clock of the pairing window, the back-off and the handshake's failure instants.
  std::function<Instant()> clock = [] { return MonoClock::now(); };
  // From accept to the end of the handshake's last frame read.
  std::chrono::milliseconds handshake_time_limit{10'000};
  // How long a confirmation code waits for the user.
  std::chrono::milliseconds sas_answer_time_limit{60'000};
  // Pause between two runs of the listener.
  std::chrono::milliseconds listener_retry{5'000};
  // Whether input events may be posted (the "mac_accessibility_required" capability).
  std::function<bool()> input_allowed = [] { return true; };
  // Where both sockets listen.
  asio::ip::address bind_address = asio::ip::address_v4::any();
  // How long a session waits for a phone frame before it gives the phone up.
  std::chrono::milliseconds session_liveness{4'000};
  // Where the link probe writes its lines; standard error when null.
  std::ostream* diagnostics = nullptr;
};

}  // namespace ov
