#include "x11/spare_keys.h"

#include "x11/x11_library.h"  // first: Xutil.h needs Xlib.h

#include <X11/Xutil.h>

#include <algorithm>

namespace ov::x11 {

namespace {

// The key symbols of one key code as the server has them now (not Xlib's cached copy, which
// lags behind mapping changes).
std::vector<KeySym> symbols_of(Display* display, int code) {
  int per_code = 0;
  KeySym* syms = xlib().XGetKeyboardMapping(display, static_cast<KeyCode>(code), 1, &per_code);
  std::vector<KeySym> out;
  if (syms != nullptr) {
    out.assign(syms, syms + std::max(per_code, 0));
    xlib().XFree(syms);
  }
  return out;
}

bool all_empty(const std::vector<KeySym>& syms) {
  return std::all_of(syms.begin(), syms.end(), [](KeySym s) { return s == NoSymbol; });
}

}  // namespace

SpareKeys::SpareKeys(_XDisplay* display, SteadyClock clock)
    : display_(display), clock_(std::move(clock)) {}

void SpareKeys::find_spare_codes() {
  slots_.clear();
  int min_code = 0, max_code = 0;
  xlib().XDisplayKeycodes(display_, &min_code, &max_code);
  const int count = max_code - min_code + 1;
  if (count <= 0)
    return;
  int per_code = 0;
  KeySym* syms = xlib().XGetKeyboardMapping(display_, static_cast<KeyCode>(min_code), count, &per_code);
  if (syms == nullptr)
    return;
  std::vector<bool> modifier(256, false);
  if (XModifierKeymap* mods = xlib().XGetModifierMapping(display_)) {
    for (int i = 0; i < 8 * mods->max_keypermod; ++i)
      modifier[mods->modifiermap[i]] = true;
    xlib().XFreeModifiermap(mods);
  }
  // From the top down: the highest codes are the least likely to belong to a real key.
  for (int code = max_code; code >= min_code; --code) {
    const KeySym* first = syms + static_cast<std::ptrdiff_t>(code - min_code) * per_code;
    if (!modifier[code] && std::all_of(first, first + per_code, [](KeySym s) { return s == NoSymbol; }))
      slots_.push_back(Slot{static_cast<std::uint8_t>(code), NoSymbol, {}});
  }
  xlib().XFree(syms);
}

bool SpareKeys::still_ours(const Slot& slot) const {
  const std::vector<KeySym> syms = symbols_of(display_, slot.code);
  if (slot.symbol == NoSymbol)
    return all_empty(syms);
  return !syms.empty() && syms[0] == slot.symbol;
}

void SpareKeys::set_mapping(std::uint8_t code, unsigned long symbol) {
  // The same symbol on both levels, so that a held or locked Shift types it too.
  KeySym pair[2] = {symbol, symbol};
  xlib().XChangeKeyboardMapping(display_, code, 2, pair, 1);
}

std::optional<std::uint8_t> SpareKeys::bind(unsigned long symbol) {
  if (slots_.empty())
    find_spare_codes();
  // A new keyboard map (another layout loaded) may have taken or cleared the codes.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto same = std::find_if(slots_.begin(), slots_.end(),
                             [&](const Slot& s) { return s.symbol == symbol; });
    if (same != slots_.end() && still_ours(*same)) {
      same->used = clock_();
      return same->code;
    }
    auto free_slot = std::find_if(slots_.begin(), slots_.end(),
                                  [](const Slot& s) { return s.symbol == NoSymbol; });
    if (free_slot == slots_.end()) {
      free_slot = std::min_element(slots_.begin(), slots_.end(),
                                   [](const Slot& a, const Slot& b) { return a.used < b.used; });
    }
    if (free_slot != slots_.end() && still_ours(*free_slot)) {
      set_mapping(free_slot->code, symbol);
      free_slot->symbol = symbol;
      free_slot->used = clock_();
      return free_slot->code;
    }
    find_spare_codes();
  }
  return std::nullopt;
}

void SpareKeys::restore_idle(const std::set<std::uint8_t>& held) {
  const auto now = clock_();
  for (Slot& s : slots_) {
    if (s.symbol != NoSymbol && now - s.used >= kRestoreAfter && !held.count(s.code)) {
      if (still_ours(s))
        set_mapping(s.code, NoSymbol);
      s.symbol = NoSymbol;
    }
  }
}

void SpareKeys::restore_all() {
  for (Slot& s : slots_) {
    if (s.symbol != NoSymbol) {
      if (still_ours(s))
        set_mapping(s.code, NoSymbol);
      s.symbol = NoSymbol;
    }
  }
}

std::vector<std::uint8_t> SpareKeys::bound_codes() const {
  std::vector<std::uint8_t> out;
  for (const Slot& s : slots_)
    if (s.symbol != NoSymbol)
      out.push_back(s.code);
  return out;
}

}  // namespace ov::x11
