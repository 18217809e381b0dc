// What a successful handshake hands to the session.
#pragma once

#include <optional>
#include <string>

#include <asio/ip/tcp.hpp>

#include "server/pairing_ops.h"
#include "store/phone.h"

namespace ov {

// The hello's facts that travel with the connection into its session.
struct HelloFacts {
  std::string os;
  std::string app;
  std::string aid;
  bool preset_mirror = false;
  bool motion = false;
  bool auto_idle = false;  // set only on the known-phone road
};

struct AuthenticatedPhone {
  Phone phone;  // a saved phone's copy with last_seen now, or the newly paired one
  bool just_paired = false;
  std::string os;
  std::string app;
  std::string aid;
  bool preset_mirror = false;
  bool motion = false;
  bool auto_idle = false;
  std::optional<PairingGuard> pairing;  // a new pairing's outcome, "refused" until set
  asio::ip::tcp::endpoint peer;
};

}  // namespace ov
