// Spare key codes lent to characters that the selected layout has no key for.
//
// A key code with no key symbol in any group is bound to the character's symbol for the press.
// A client translates a key event with the mapping in force when it reads the event, which may
// be well after the press, so a binding must outlive its last key event: a code is bound to
// another symbol, or restored to no symbol, only once kGrace has passed since the server had
// its last key event. Until then the code is young and nothing takes it; a text that needs more
// codes than are free or old waits for the oldest one (SpareSlots::free_at).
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
using SteadyTime = std::chrono::steady_clock::time_point;

// Which spare code a symbol may have, and when: the lending rules without the X server.
class SpareSlots {
 public:
  static constexpr std::chrono::seconds kGrace{2};

  explicit SpareSlots(SteadyClock clock) : clock_(std::move(clock)) {}

  // After the keyboard map was read again: the bound codes for which `still_bound` holds stay
  // as they are, every other code of `empty_codes` is free, and the rest are no longer spare.
  void refresh(const std::vector<std::uint8_t>& empty_codes,
               const std::function<bool(std::uint8_t code, unsigned long symbol)>& still_bound);
  bool empty() const { return slots_.empty(); }
  // The symbol the code is bound to; NoSymbol (0) when it is free or not a spare code.
  unsigned long symbol_at(std::uint8_t code) const;
  // The code bound to `symbol`, none when no code is.
  std::optional<std::uint8_t> code_of(unsigned long symbol) const;
  // The code a new symbol may take now: a free one, else the longest unused one once it is
  // kGrace old; none while every code is young.
  std::optional<std::uint8_t> claimable() const;
  // When claimable() gives a code (now when it does already); none when there are no codes.
  std::optional<SteadyTime> free_at() const;
  // Binds the code to `symbol`; it counts as used now.
  void bind(std::uint8_t code, unsigned long symbol);
  // The code's latest key event is known to have reached the server now.
  void used(std::uint8_t code);
  // Frees the code (its mapping was restored).
  void clear(std::uint8_t code);
  // The bound codes unused for kGrace, but none of the `held` ones.
  std::vector<std::uint8_t> idle(const std::set<std::uint8_t>& held) const;
  std::vector<std::uint8_t> bound_codes() const;
  // Every spare code, bound or free.
  std::vector<std::uint8_t> codes() const;

 private:
  struct Slot {
    std::uint8_t code = 0;
    unsigned long symbol = 0;  // NoSymbol: free
    SteadyTime used;
  };
  Slot* find(std::uint8_t code);

  SteadyClock clock_;
  std::vector<Slot> slots_;
};

class SpareKeys {
 public:
  static constexpr std::chrono::seconds kRestoreAfter = SpareSlots::kGrace;

  SpareKeys(_XDisplay* display, SteadyClock clock);

  // A key code that types `symbol` without modifiers, bound now or still bound from before;
  // none when the keyboard has no spare key code, or when every one is young (then free_at()
  // says when one will be claimable).
  std::optional<std::uint8_t> bind(unsigned long symbol);
  // When a code can be bound next; none when the keyboard has no spare key code.
  std::optional<SteadyTime> free_at() const { return slots_.free_at(); }
  // The codes' key events have reached the server now (after a sync).
  void used(const std::vector<std::uint8_t>& codes);
  // Restores the bindings unused for kRestoreAfter, but none of the `held` key codes.
  void restore_idle(const std::set<std::uint8_t>& held);
  void restore_all();
  // The key codes now bound.
  std::vector<std::uint8_t> bound_codes() const { return slots_.bound_codes(); }
  // Every spare key code, bound or free: none of them is the layout's.
  std::vector<std::uint8_t> spare_codes();

 private:
  void find_spare_codes();
  bool still_ours(std::uint8_t code, unsigned long symbol) const;
  void set_mapping(std::uint8_t code, unsigned long symbol);

  _XDisplay* display_;
  SpareSlots slots_;
};

}  // namespace ov::x11
