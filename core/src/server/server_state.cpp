/*
 * Wraps the server mutex with a per-thread count: LockedState raises it after locking and lowers
 * it on destruction, and the checks read it without touching the mutex.
 */
#include "server/server_state.h"

#include "common/fault.h"

namespace ov {
namespace {

thread_local int state_lock_depth = 0;

}  // namespace

bool holding_server_state() {
  return state_lock_depth > 0;
}

void require_server_state_unlocked(const char* what) {
  if (holding_server_state()) {
    fault(std::string(what) + " released while the server state lock is held");
  }
}

LockedState::LockedState(std::mutex& mutex, ServerState& state) : state_(&state) {
  // Taking the lock twice on one thread would deadlock silently.
  if (state_lock_depth > 0)
    fault("server state lock taken twice by one thread");
  lock_ = std::unique_lock(mutex);
  ++state_lock_depth;
}

LockedState::~LockedState() {
  // Runs before lock_ is destroyed, so the mutex is still held here.
  --state_lock_depth;
}

}  // namespace ov
