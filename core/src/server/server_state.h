// The part of the server behind its one mutex, and the lock that reaches it.
//
// Lock order: the state lock comes first; the computer name, the per-phone maps and the app
// text have their own locks that may be taken while it is held, never the other way round.
// The lock is never held across an await, a frame write or a platform hook call.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/ip/address.hpp>

#include "async/oneshot.h"
#include "async/watch.h"
#include "crypto/aes_gcm.h"
#include "input/input_channel.h"
#include "pairing/pairing_window.h"
#include "preset_mirror/mirror_state.h"
#include "preset_mirror/watch_state.h"
#include "server/motion_datagram.h"
#include "store/phone_store.h"

namespace ov {

// An accepted connection that has not finished its handshake.
struct PendingConnection {
  std::optional<std::string> claimed_phone_id;
  std::uint64_t key = 0;
  OneshotSender<Unit> evict;
  asio::ip::address peer;
};

// Per session: the key and tag of its motion datagrams and the address they must come from.
struct MotionChannel {
  std::shared_ptr<const Aes256Gcm> key;
  MotionSid sid{};
  asio::ip::address phone_ip;  // an IPv4-mapped address is kept as IPv4
};

// Why the rest of the program ended a session; the session task picks its last frame by it.
// `none` is the close signal's starting value and never set.
enum class CloseKind : std::uint8_t {
  none = 0,
  taken_over = 1,
  host_disconnected = 2,
  revoked = 3,
  quit = 4,
};

// One registered session. Dropping it closes the session's close signal, its mirror's watch
// cell and operation queue, and hides its motion channel from the UDP service.
struct SessionEntry {
  std::string phone_id;
  std::uint64_t session_id = 0;
  std::shared_ptr<const MotionChannel> motion;
  std::shared_ptr<input::InputCounter> input_counter;
  bool ready = false;  // the phone has been greeted and the session announced
  WatchSender<CloseKind> close;
  std::optional<preset_mirror::MirrorState> mirror;
};

struct ServerState {
  explicit ServerState(PhoneStore store) : phones(std::move(store)) {}

  PhoneStore phones;
  std::vector<PendingConnection> pending;  // oldest first
  PairingWindow pairing;  // deadline, secret, generation, attempts, back-off, pending code
  std::map<std::string, SessionEntry> sessions;  // by phone id
  std::uint64_t id_counter = 0;                  // numbers sessions and confirmation requests alike
  std::uint64_t connection_counter = 0;
  bool quitting = false;
  bool updating = false;
  // An installed update restarts the process: a quit that begins now does nothing.
  bool restarting = false;
  // The settings window's last preset watch; a mirror session that becomes ready gets it.
  std::optional<preset_mirror::WatchRequest> last_watch;
};

// True while this thread holds the server state lock. Guards whose release takes the lock
// check it, so that releasing one under the lock fails loudly instead of deadlocking.
[[nodiscard]] bool holding_server_state();

// Ends the process through the fault path when this thread holds the server state lock.
void require_server_state_unlocked(const char* what);

// The locked state; the lock is released when this goes out of scope.
class LockedState {
 public:
  LockedState(std::mutex& mutex, ServerState& state);
  ~LockedState();
  LockedState(const LockedState&) = delete;
  LockedState& operator=(const LockedState&) = delete;

  ServerState* operator->() { return state_; }
  ServerState& operator*() { return *state_; }

 private:
  std::unique_lock<std::mutex> lock_;
  ServerState* state_;
};

}  // namespace ov
