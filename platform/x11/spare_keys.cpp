/*
 * Lends key codes that have no symbols to characters the layout cannot type, and takes them back
 * later. SpareSlots decides from its clock which code may be taken, while SpareKeys reads and
 * changes the server's keyboard map. A binding is checked against the server before it is reused,
 * replaced or restored, because other clients can change the map too. When the check fails in
 * bind, the map is read again and the slots are rebuilt.
 */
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

bool all_empty(const KeySym* first, const KeySym* last) {
  return std::all_of(first, last, [](KeySym s) { return s == NoSymbol; });
}

}  // namespace

void SpareSlots::refresh(const std::vector<std::uint8_t>& empty_codes,
                         const std::function<bool(std::uint8_t, unsigned long)>& still_bound) {
  // Free slots are dropped here and come back only through empty_codes. With 250 and 249 bound,
  // 250 alone still bound and 248, 247 empty, the result is 250, 248, 247.
  std::vector<Slot> kept;
  for (const Slot& s : slots_)
    if (s.symbol != NoSymbol && still_bound(s.code, s.symbol))
      kept.push_back(s);
  for (std::uint8_t code : empty_codes) {
    const bool bound = std::any_of(kept.begin(), kept.end(), [&](const Slot& s) { return s.code == code; });
    if (!bound)
      kept.push_back(Slot{code, NoSymbol, {}});
  }
  slots_ = std::move(kept);
}

unsigned long SpareSlots::symbol_at(std::uint8_t code) const {
  for (const Slot& s : slots_)
    if (s.code == code)
      return s.symbol;
  return NoSymbol;
}

SpareSlots::Slot* SpareSlots::find(std::uint8_t code) {
  auto it = std::find_if(slots_.begin(), slots_.end(), [&](const Slot& s) { return s.code == code; });
  return it != slots_.end() ? &*it : nullptr;
}

std::optional<std::uint8_t> SpareSlots::code_of(unsigned long symbol) const {
  // Free slots hold NoSymbol, so without this check a search for it would return a free code as if
  // it were bound.
  if (symbol == NoSymbol)
    return std::nullopt;
  for (const Slot& s : slots_)
    if (s.symbol == symbol)
      return s.code;
  return std::nullopt;
}

std::optional<std::uint8_t> SpareSlots::claimable() const {
  const Slot* oldest = nullptr;
  for (const Slot& s : slots_) {
    if (s.symbol == NoSymbol)
      return s.code;
    // The strict comparison leaves the earlier slot chosen when two are equally old.
    if (oldest == nullptr || s.used < oldest->used)
      oldest = &s;
  }
  if (oldest != nullptr && clock_() - oldest->used >= kGrace)
    return oldest->code;
  return std::nullopt;
}

std::optional<SteadyTime> SpareSlots::free_at() const {
  if (slots_.empty())
    return std::nullopt;
  const SteadyTime now = clock_();
  SteadyTime at = SteadyTime::max();
  // A free slot counts as available now. A bound one last used at 10 s is available at 12 s; asked
  // at 15 s, the final max gives 15 s rather than a time already past.
  for (const Slot& s : slots_)
    at = std::min(at, s.symbol == NoSymbol ? now : s.used + kGrace);
  return std::max(at, now);
}

void SpareSlots::bind(std::uint8_t code, unsigned long symbol) {
  if (Slot* s = find(code)) {
    s->symbol = symbol;
    s->used = clock_();
  }
}

void SpareSlots::used(std::uint8_t code) {
  // Callers may pass a code that is an ordinary layout key, as a media key's can be; it has no
  // slot and is ignored.
  if (Slot* s = find(code); s != nullptr && s->symbol != NoSymbol)
    s->used = clock_();
}

void SpareSlots::clear(std::uint8_t code) {
  if (Slot* s = find(code))
    s->symbol = NoSymbol;
}

std::vector<std::uint8_t> SpareSlots::idle(const std::set<std::uint8_t>& held) const {
  const SteadyTime now = clock_();
  std::vector<std::uint8_t> out;
  // A held key keeps its binding however old it is, since its release is still to come.
  for (const Slot& s : slots_)
    if (s.symbol != NoSymbol && now - s.used >= kGrace && !held.count(s.code))
      out.push_back(s.code);
  return out;
}

std::vector<std::uint8_t> SpareSlots::bound_codes() const {
  std::vector<std::uint8_t> out;
  for (const Slot& s : slots_)
    if (s.symbol != NoSymbol)
      out.push_back(s.code);
  return out;
}

std::vector<std::uint8_t> SpareSlots::codes() const {
  std::vector<std::uint8_t> out;
  for (const Slot& s : slots_)
    out.push_back(s.code);
  return out;
}

SpareKeys::SpareKeys(_XDisplay* display, SteadyClock clock)
    : display_(display), slots_(std::move(clock)) {}

void SpareKeys::find_spare_codes() {
  int min_code = 0, max_code = 0;
  xlib().XDisplayKeycodes(display_, &min_code, &max_code);
  // Both ends are included: codes 8 to 255 make 248.
  const int count = max_code - min_code + 1;
  std::vector<std::uint8_t> empty;
  int per_code = 0;
  KeySym* syms = count > 0 ? xlib().XGetKeyboardMapping(display_, static_cast<KeyCode>(min_code),
                                                        count, &per_code)
                           : nullptr;
  if (syms != nullptr) {
    // One entry for each value a KeyCode can have, so modifiermap entries index it directly, the 0
    // of unused places included.
    std::vector<bool> modifier(256, false);
    if (XModifierKeymap* mods = xlib().XGetModifierMapping(display_)) {
      for (int i = 0; i < 8 * mods->max_keypermod; ++i)
        modifier[mods->modifiermap[i]] = true;
      xlib().XFreeModifiermap(mods);
    }
    // From the top down: the highest codes are the least likely to belong to a real key.
    for (int code = max_code; code >= min_code; --code) {
      const KeySym* first = syms + static_cast<std::ptrdiff_t>(code - min_code) * per_code;
      // A modifier key without symbols is no spare: pressing it would change the modifier state.
      if (!modifier[code] && all_empty(first, first + per_code))
        empty.push_back(static_cast<std::uint8_t>(code));
    }
    xlib().XFree(syms);
  }
  // Codes still bound as this poster left them stay lent, with their age.
  slots_.refresh(empty, [&](std::uint8_t code, unsigned long symbol) { return still_ours(code, symbol); });
}

// A bound code is judged by its first symbol alone, as the server may return more columns than
// set_mapping wrote. A free code must have no symbol in any column.
bool SpareKeys::still_ours(std::uint8_t code, unsigned long symbol) const {
  const std::vector<KeySym> syms = symbols_of(display_, code);
  if (symbol == NoSymbol)
    return all_empty(syms.data(), syms.data() + syms.size());
  return !syms.empty() && syms[0] == symbol;
}

// The request travels on the same connection as the key events, so the server handles it before
// any key press sent after it.
void SpareKeys::set_mapping(std::uint8_t code, unsigned long symbol) {
  // The same symbol on both levels, so that a held or locked Shift types it too.
  KeySym pair[2] = {symbol, symbol};
  xlib().XChangeKeyboardMapping(display_, code, 2, pair, 1);
}

// Tries the code already bound to the symbol, then a claimable one. A stale slot costs one reading
// of the map and one more attempt; a second mismatch gives none.
std::optional<std::uint8_t> SpareKeys::bind(unsigned long symbol) {
  if (slots_.empty())
    find_spare_codes();
  // A new keyboard map (another layout loaded) may have taken or cleared the codes.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (auto code = slots_.code_of(symbol)) {
      if (still_ours(*code, symbol)) {
        // Renewing the age here keeps later binds of the same text from claiming this code before
        // its key is pressed.
        slots_.used(*code);
        return code;
      }
      find_spare_codes();
      continue;
    }
    const auto code = slots_.claimable();
    if (!code)
      return std::nullopt;
    // For a free slot symbol_at gives NoSymbol, so this asks that the code is still empty on the
    // server.
    if (still_ours(*code, slots_.symbol_at(*code))) {
      set_mapping(*code, symbol);
      slots_.bind(*code, symbol);
      return code;
    }
    find_spare_codes();
  }
  return std::nullopt;
}

void SpareKeys::used(const std::vector<std::uint8_t>& codes) {
  for (std::uint8_t code : codes)
    slots_.used(code);
}

void SpareKeys::restore_idle(const std::set<std::uint8_t>& held) {
  for (std::uint8_t code : slots_.idle(held)) {
    if (still_ours(code, slots_.symbol_at(code)))
      set_mapping(code, NoSymbol);
    // The slot is freed even when the server's mapping was no longer ours; that mapping is left
    // alone, and bind checks the code before lending it again.
    slots_.clear(code);
  }
}

// Takes back young and held codes as well, so the caller releases its keys first.
void SpareKeys::restore_all() {
  for (std::uint8_t code : slots_.bound_codes()) {
    if (still_ours(code, slots_.symbol_at(code)))
      set_mapping(code, NoSymbol);
    slots_.clear(code);
  }
}

// Reads the map on first use, so that a caller searching the layout can leave these codes out even
// before anything was bound.
std::vector<std::uint8_t> SpareKeys::spare_codes() {
  if (slots_.empty())
    find_spare_codes();
  return slots_.codes();
}

}  // namespace ov::x11
