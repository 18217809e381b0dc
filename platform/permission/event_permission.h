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

// A permission held in a flag: granted unless switched off. This machine has no such
// permission, so its answer is always the flag's; tests switch it.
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

// The permission of this machine.
FlagEventPermission& system_event_permission();

}  // namespace ov
