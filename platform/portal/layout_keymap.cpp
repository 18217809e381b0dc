#include "portal/layout_keymap.h"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>

namespace ov::portal {

namespace {

constexpr std::int32_t kEvdevOffset = 8;  // XKB key codes are evdev codes plus 8
constexpr xkb_keycode_t kRightAlt = 108;
// X11 clients (XWayland's windows) get no key code above 255: a character on a key beyond
// that would reach only native Wayland windows.
constexpr xkb_keycode_t kLastX11KeyCode = 255;

}  // namespace

LayoutName split_layout_id(std::string_view id) {
  // GNOME's input sources write the variant after a plus sign: "de+nodeadkeys".
  if (const auto plus = id.find('+'); plus != std::string_view::npos)
    return {std::string(id.substr(0, plus)), std::string(id.substr(plus + 1))};
  if (id.empty())
    return {};
  const auto open = id.find('(');
  if (open == std::string_view::npos || id.back() != ')')
    return {std::string(id), ""};
  return {std::string(id.substr(0, open)),
          std::string(id.substr(open + 1, id.size() - open - 2))};
}

struct LayoutKeymap::Impl {
  xkb_context* context = nullptr;
  xkb_keymap* keymap = nullptr;
  // The keys that hold Shift and the third level, with the modifier mask each sets.
  struct Modifier {
    xkb_keycode_t key = 0;
    xkb_mod_mask_t mask = 0;
  };
  std::optional<Modifier> shift, level3;

  ~Impl() {
    if (keymap != nullptr)
      xkb_keymap_unref(keymap);
    if (context != nullptr)
      xkb_context_unref(context);
  }

  xkb_mod_mask_t mask_of(xkb_keycode_t key) const {
    xkb_state* state = xkb_state_new(keymap);
    if (state == nullptr)
      return 0;
    xkb_state_update_key(state, key, XKB_KEY_DOWN);
    const xkb_mod_mask_t mask = xkb_state_serialize_mods(state, XKB_STATE_MODS_DEPRESSED);
    xkb_state_unref(state);
    return mask;
  }

  void find_modifiers() {
    const xkb_keycode_t min = xkb_keymap_min_keycode(keymap), max = xkb_keymap_max_keycode(keymap);
    for (xkb_keycode_t key = min; key <= max; ++key) {
      const xkb_keysym_t* syms = nullptr;
      if (xkb_keymap_key_get_syms_by_level(keymap, key, 0, 0, &syms) != 1)
        continue;
      if (syms[0] == XKB_KEY_Shift_L && !shift)
        shift = Modifier{key, mask_of(key)};
      // Right Alt is the AltGr key people know; another key serves where it is something else.
      if (syms[0] == XKB_KEY_ISO_Level3_Shift && (!level3 || key == kRightAlt))
        level3 = Modifier{key, mask_of(key)};
    }
  }

  // The modifier keys whose masks make exactly `mask`; none when they cannot.
  std::optional<std::vector<std::int32_t>> keys_for(xkb_mod_mask_t mask) const {
    std::vector<std::int32_t> keys;
    xkb_mod_mask_t made = 0;
    for (const auto& m : {shift, level3}) {
      if (m && m->mask != 0 && (m->mask & mask) == m->mask) {
        keys.push_back(static_cast<std::int32_t>(m->key) - kEvdevOffset);
        made |= m->mask;
      }
    }
    if (made != mask)
      return std::nullopt;
    return keys;
  }
};

LayoutKeymap::LayoutKeymap(std::string id, std::unique_ptr<Impl> impl)
    : id_(std::move(id)), impl_(std::move(impl)) {}

LayoutKeymap::~LayoutKeymap() = default;

std::unique_ptr<LayoutKeymap> LayoutKeymap::compile(std::string_view layout_id) {
  auto impl = std::make_unique<Impl>();
  // The process's XKB_DEFAULT_* variables must not change the layout asked for.
  impl->context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
  if (impl->context == nullptr)
    return nullptr;
  xkb_context_set_log_level(impl->context, XKB_LOG_LEVEL_CRITICAL);
  const LayoutName name = split_layout_id(layout_id);
  const xkb_rule_names names{"evdev", "pc105", name.layout.c_str(), name.variant.c_str(), ""};
  impl->keymap = xkb_keymap_new_from_names(impl->context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (impl->keymap == nullptr)
    return nullptr;
  impl->find_modifiers();
  return std::unique_ptr<LayoutKeymap>(new LayoutKeymap(std::string(layout_id), std::move(impl)));
}

std::optional<KeyStroke> LayoutKeymap::find(char32_t c) const {
  const xkb_keysym_t wanted = xkb_utf32_to_keysym(static_cast<std::uint32_t>(c));
  if (wanted == XKB_KEY_NoSymbol)
    return std::nullopt;
  xkb_keymap* keymap = impl_->keymap;
  const xkb_keycode_t min = xkb_keymap_min_keycode(keymap),
                      max = std::min(xkb_keymap_max_keycode(keymap), kLastX11KeyCode);
  // Level by level over all keys: a character on a plain key wins over one behind a modifier.
  constexpr xkb_level_index_t kLevels = 8;
  for (xkb_level_index_t level = 0; level < kLevels; ++level) {
    for (xkb_keycode_t key = min; key <= max; ++key) {
      if (level >= xkb_keymap_num_levels_for_key(keymap, key, 0))
        continue;
      const xkb_keysym_t* syms = nullptr;
      if (xkb_keymap_key_get_syms_by_level(keymap, key, 0, level, &syms) != 1)
        continue;
      if (syms[0] != wanted && xkb_keysym_to_utf32(syms[0]) != static_cast<std::uint32_t>(c))
        continue;
      xkb_mod_mask_t masks[8];
      const std::size_t count =
          xkb_keymap_key_get_mods_for_level(keymap, key, 0, level, masks, std::size(masks));
      for (std::size_t i = 0; i < count; ++i) {
        if (auto modifiers = impl_->keys_for(masks[i]))
          return KeyStroke{static_cast<std::int32_t>(key) - kEvdevOffset, std::move(*modifiers)};
      }
    }
  }
  return std::nullopt;
}

}  // namespace ov::portal
