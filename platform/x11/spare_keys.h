// Spare key codes lent to characters that the selected layout has no key for.
//
// A key code with no key symbol in any group is bound to the character's symbol for the press.
// The binding is not undone at once: a client translates a key event with the mapping in force
// when it reads the event, which may be later than the press, so a binding is restored to no
// symbol only once it has been unused for kRestoreAfter (checked on every later post) or when
// the poster ends. The least recently used binding is taken over when every spare code is
// bound.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <vector>

struct _XDisplay;

namespace ov::x11 {

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

class SpareKeys {
 public:
  static constexpr std::chrono::seconds kRestoreAfter{2};

  SpareKeys(_XDisplay* display, SteadyClock clock);

  // A key code that types `symbol` without modifiers, bound now or still bound from before;
  // none when the keyboard has no spare key code.
  std::optional<std::uint8_t> bind(unsigned long symbol);
  // Restores the bindings unused for kRestoreAfter, but none of the `held` key codes.
  void restore_idle(const std::set<std::uint8_t>& held);
  void restore_all();
  // The key codes now bound (for tests).
  std::vector<std::uint8_t> bound_codes() const;

 private:
  struct Slot {
    std::uint8_t code = 0;
    unsigned long symbol = 0;  // NoSymbol: free
    std::chrono::steady_clock::time_point used;
  };
  void find_spare_codes();
  bool still_ours(const Slot& slot) const;
  void set_mapping(std::uint8_t code, unsigned long symbol);

  _XDisplay* display_;
  SteadyClock clock_;
  std::vector<Slot> slots_;
};

}  // namespace ov::x11
