// The small helpers every handler uses to reach the two windows, the pages and the tray.
//
// Main-thread only, except emit_changed, emit_navigate and schedule_tray_refresh, which any
// thread may call.
#pragma once

#include <string_view>

#include "common/result.h"
#include "main/app.h"

namespace ov::app {

// Un-minimises, shows and focuses "main"; each failure is ignored.
void show_main_window(AppHandle& handle);
// Hides "flyout" if it exists; a failure is ignored.
void hide_flyout_window(AppHandle& handle);
// "main" exists, is visible and is not minimised; any failed question gives false.
[[nodiscard]] bool main_window_visible(AppHandle& handle);

// The page event "changed" to every page, sent from the main thread once the current turn of
// its loop is over; the changes made until then share it.
void emit_changed(AppHandle& handle);
// The page event "navigate" with a section id.
void emit_navigate(AppHandle& handle, std::string_view section);

// The Dock icon through the activation policy (regular for "dock" and "both"), then the tray
// icon's visibility (shown for "menubar" and "both").
[[nodiscard]] Status apply_place(AppHandle& handle, std::string_view place);

// Registers (enable) or removes the login item that starts the program with "--hidden"; the
// error is the shell's own text.
[[nodiscard]] Status set_login_item(AppHandle& handle, bool enable);

// Tells the shell whether the pages read right to left (the current language), which mirrors
// the window's own buttons as the pages are mirrored.
void apply_page_direction(AppHandle& handle);

// Builds the tray icon of setup: the menu, the idle picture, the waiting tooltip.
[[nodiscard]] Status build_tray_icon(AppHandle& handle);
// Posts a rebuild of the tray to the main thread.
void schedule_tray_refresh(AppHandle& handle);

}  // namespace ov::app
