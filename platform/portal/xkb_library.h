// libxkbcommon, loaded the first time a keymap is compiled instead of with the program: a
// process that never types text through the portal (the link host recording input, a run on
// X11) never maps it. The library stays loaded until the process ends.
#pragma once

#include <xkbcommon/xkbcommon.h>

namespace ov::portal {

#define OV_XKB_FUNCTIONS(F)              \
  F(xkb_context_new)                     \
  F(xkb_context_unref)                   \
  F(xkb_context_set_log_level)           \
  F(xkb_keymap_new_from_names)           \
  F(xkb_keymap_unref)                    \
  F(xkb_keymap_min_keycode)              \
  F(xkb_keymap_max_keycode)              \
  F(xkb_keymap_num_levels_for_key)       \
  F(xkb_keymap_key_get_syms_by_level)    \
  F(xkb_keymap_key_get_mods_for_level)   \
  F(xkb_state_new)                       \
  F(xkb_state_unref)                     \
  F(xkb_state_update_key)                \
  F(xkb_state_serialize_mods)            \
  F(xkb_keysym_to_utf32)                 \
  F(xkb_utf32_to_keysym)

struct XkbLibrary {
#define OV_XKB_DECLARE(function) decltype(&::function) function = nullptr;
  OV_XKB_FUNCTIONS(OV_XKB_DECLARE)
#undef OV_XKB_DECLARE
};

// The table, loaded once; null when the library or one of its functions is missing. Any
// thread.
const XkbLibrary* xkb_library();

}  // namespace ov::portal
