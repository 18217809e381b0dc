// The X11 client libraries, loaded when the first X connection opens instead of with the
// program: a process that records input or has no display (the link host in tests and
// benchmarks, a headless run) never maps them, which keeps about 0.9 MB out of its memory.
//
// Every call of this module into Xlib, XTest, RandR, xkbfile and xkbcommon goes through the
// table below. The libraries stay loaded until the process ends.
#pragma once

#include <cstdio>  // XKBrules.h uses FILE

// Before the X headers, which define Status (and more) as macros.
#include "common/result.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XKBrules.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <xkbcommon/xkbcommon.h>

namespace ov::x11 {

// F(library, function) for every function the module calls.
#define OV_X11_FUNCTIONS(F)                             \
  F("libX11.so.6", XInitThreads)                        \
  F("libX11.so.6", XSetErrorHandler)                    \
  F("libX11.so.6", XSetIOErrorHandler)                  \
  F("libX11.so.6", XSetIOErrorExitHandler)              \
  F("libX11.so.6", XOpenDisplay)                        \
  F("libX11.so.6", XCloseDisplay)                       \
  F("libX11.so.6", XFlush)                              \
  F("libX11.so.6", XSync)                               \
  F("libX11.so.6", XEventsQueued)                       \
  F("libX11.so.6", XNextEvent)                          \
  F("libX11.so.6", XRefreshKeyboardMapping)             \
  F("libX11.so.6", XKeysymToKeycode)                    \
  F("libX11.so.6", XQueryPointer)                       \
  F("libX11.so.6", XGetAtomName)                        \
  F("libX11.so.6", XFree)                               \
  F("libX11.so.6", XGetKeyboardMapping)                 \
  F("libX11.so.6", XDisplayKeycodes)                    \
  F("libX11.so.6", XGetModifierMapping)                 \
  F("libX11.so.6", XFreeModifiermap)                    \
  F("libX11.so.6", XChangeKeyboardMapping)              \
  F("libX11.so.6", XkbGetMap)                           \
  F("libX11.so.6", XkbGetState)                         \
  F("libX11.so.6", XkbFreeKeyboard)                     \
  F("libX11.so.6", XkbTranslateKeyCode)                 \
  F("libX11.so.6", XkbAllocKeyboard)                    \
  F("libX11.so.6", XkbGetNames)                         \
  F("libX11.so.6", XkbLockGroup)                        \
  F("libX11.so.6", XkbQueryExtension)                   \
  F("libX11.so.6", XkbSelectEvents)                     \
  F("libX11.so.6", XkbSelectEventDetails)               \
  F("libX11.so.6", XSelectInput)                        \
  F("libX11.so.6", XInternAtom)                         \
  F("libXtst.so.6", XTestQueryExtension)                \
  F("libXtst.so.6", XTestFakeKeyEvent)                  \
  F("libXtst.so.6", XTestFakeButtonEvent)               \
  F("libXtst.so.6", XTestFakeMotionEvent)               \
  F("libXrandr.so.2", XRRQueryExtension)                \
  F("libXrandr.so.2", XRRSelectInput)                   \
  F("libXrandr.so.2", XRRUpdateConfiguration)           \
  F("libXrandr.so.2", XRRGetMonitors)                   \
  F("libXrandr.so.2", XRRFreeMonitors)                  \
  F("libxkbfile.so.1", XkbRF_GetNamesProp)              \
  F("libxkbcommon.so.0", xkb_keysym_to_utf32)           \
  F("libxkbcommon.so.0", xkb_utf32_to_keysym)

struct Library {
#define OV_X11_DECLARE(library, function) decltype(&::function) function = nullptr;
  OV_X11_FUNCTIONS(OV_X11_DECLARE)
#undef OV_X11_DECLARE
};

// Loads the libraries once (later calls answer the first outcome); the error names the
// library or function that is missing. Any thread.
[[nodiscard]] Result<const Library*> load_library();

// The table; only after load_library() succeeded (every Connection implies it).
const Library& xlib();

}  // namespace ov::x11
