// The system permission to post input events (granted by the user in the privacy settings).
#pragma once

#include <atomic>
#include <cstddef>

namespace ov {

class EventPermission {
 public:
  virtual ~EventPermission() = default;
  // Whether this process may post events now; asks without prompting the user.
  virtual bool may_post_events() = 0;
  // Asks the system to prompt the user; true when access is granted already.
  virtual bool request_access() = 0;
};

// A permission held in a flag: granted unless switched off. A machine without a display
// backend answers with it (posting is recorded, never refused); tests switch it.
class FlagEventPermission final : public EventPermission {
 public:
  explicit FlagEventPermission(bool granted = true) : granted_(granted) {}
  bool may_post_events() override { return granted_.load(); }
  bool request_access() override {
    requests_.fetch_add(1);
    return granted_.load();
  }
  void set_granted(bool granted) { granted_.store(granted); }
  std::size_t requests() const { return requests_.load(); }

 private:
  std::atomic<bool> granted_;
  std::atomic<std::size_t> requests_{0};
};

// The permission of this machine: the one installed at start (the display backend's), else a
// flag that is always granted.
EventPermission& system_event_permission();
// Installs the machine's permission before anything asks for it; it must live until the
// process ends. nullptr goes back to the flag.
void install_system_event_permission(EventPermission* permission);

}  // namespace ov
