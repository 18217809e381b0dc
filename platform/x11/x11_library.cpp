/*
 * Opens the X client libraries with dlopen and fills one global table of function pointers from
 * them. load_library() runs that fill and keeps its outcome, and xlib() hands out the filled
 * table.
 */
#include "x11/x11_library.h"

#include <dlfcn.h>

#include <map>
#include <string>

#include "common/fault.h"

namespace ov::x11 {
namespace {

Library g_library;

Result<const Library*> load() {
  std::map<std::string, void*> opened;
  auto find = [&](const char* library, const char* function) -> Result<void*> {
    void*& handle = opened[library];
    // A new map entry is null, so a library's first function opens it and the others reuse the
    // handle.
    if (handle == nullptr)
      handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
      return fail(std::string("cannot load ") + library);
    void* symbol = ::dlsym(handle, function);
    if (symbol == nullptr)
      return fail(std::string(library) + " has no " + function);
    return symbol;
  };
#define OV_X11_LOAD(library, function)                                              \
  {                                                                                 \
    auto symbol = find(library, #function);                                         \
    if (!symbol)                                                                    \
      return symbol.error();                                                        \
    g_library.function = reinterpret_cast<decltype(g_library.function)>(*symbol); \
  }
  OV_X11_FUNCTIONS(OV_X11_LOAD)
#undef OV_X11_LOAD
  return &g_library;
}

}  // namespace

Result<const Library*> load_library() {
  // The initializer runs once even when threads race here, and a failure is kept too: later calls
  // don't try again.
  static const Result<const Library*> loaded = load();
  return loaded;
}

const Library& xlib() {
  // This is the last entry of OV_X11_FUNCTIONS and load() stops at the first miss, so it is set
  // only after all the others.
  if (g_library.xkb_utf32_to_keysym == nullptr)
    fault("the X11 libraries are used before they were loaded");
  return g_library;
}

}  // namespace ov::x11
