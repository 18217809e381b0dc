/*
 * Fills a table of function pointers from the shared library; the static in xkb_library() runs
 * load() once even when threads race, and keeps a failure too, so null is final.
 */
#include "portal/xkb_library.h"

#include <dlfcn.h>

namespace ov::portal {

namespace {

const XkbLibrary* load() {
  void* handle = ::dlopen("libxkbcommon.so.0", RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr)
    return nullptr;
  static XkbLibrary library;
// A missing symbol ends load() early, so no caller gets a partly filled table.
#define OV_XKB_LOAD(function)                                                           \
  library.function = reinterpret_cast<decltype(library.function)>(::dlsym(handle, #function)); \
  if (library.function == nullptr)                                                      \
    return nullptr;
  OV_XKB_FUNCTIONS(OV_XKB_LOAD)
#undef OV_XKB_LOAD
  return &library;
}

}  // namespace

const XkbLibrary* xkb_library() {
  static const XkbLibrary* loaded = load();
  return loaded;
}

}  // namespace ov::portal
