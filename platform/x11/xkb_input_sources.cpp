/*
 * Reads the X server's layouts into a list whose index is the XKB group number; finding the
 * current layout and selecting one both start from a fresh copy of that list. Watching runs on a
 * thread that sleeps in poll until X events or an eventfd wake it. stop_watching() signals that
 * eventfd and joins the thread, and both a new watch and the destructor go through it first.
 */
#include "x11/xkb_input_sources.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "x11/layout_languages.h"
#include "x11/x11_library.h"

namespace ov::x11 {

namespace {

// Keeps empty parts so that positions match between lists: layouts "us,de" with variants
// ",nodeadkeys" give {"", "nodeadkeys"}, and the variant stays with "de". Null gives no parts, an
// empty string one empty part.
std::vector<std::string> split_commas(const char* text) {
  std::vector<std::string> parts;
  if (text == nullptr)
    return parts;
  std::string current;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == ',') {
      parts.push_back(current);
      current.clear();
    } else {
      current += *p;
    }
  }
  parts.push_back(current);
  return parts;
}

std::vector<std::string> group_names(Display* display) {
  std::vector<std::string> names;
  XkbDescPtr xkb = xlib().XkbAllocKeyboard();
  if (xkb == nullptr)
    return names;
  if (xlib().XkbGetNames(display, XkbGroupNamesMask, xkb) == Success && xkb->names != nullptr) {
    // A group without a name still adds an empty string, which keeps each name at its group's
    // index.
    for (Atom atom : xkb->names->groups) {
      char* text = atom != None ? xlib().XGetAtomName(display, atom) : nullptr;
      names.emplace_back(text != nullptr ? text : "");
      if (text != nullptr)
        xlib().XFree(text);
    }
  }
  xlib().XkbFreeKeyboard(xkb, 0, True);
  return names;
}

}  // namespace

std::optional<std::vector<InputSource>> XkbInputSources::enabled_sources() {
  if (!connection_.alive())
    return std::nullopt;
  Display* display = connection_.display();
  XkbRF_VarDefsRec defs{};
  char* rules_file = nullptr;
  if (!xlib().XkbRF_GetNamesProp(display, &rules_file, &defs))
    return std::nullopt;
  const std::vector<std::string> layouts = split_commas(defs.layout);
  const std::vector<std::string> variants = split_commas(defs.variant);
  // The caller owns these strings; the lists above hold copies, and free() accepts the ones left
  // null.
  std::free(rules_file);
  std::free(defs.model);
  std::free(defs.layout);
  std::free(defs.variant);
  std::free(defs.options);

  const std::vector<std::string> names = group_names(display);
  std::vector<InputSource> sources;
  // XKB has four groups at most, so a fifth layout could not be locked and is left out.
  for (std::size_t i = 0; i < layouts.size() && i < XkbNumKbdGroups; ++i) {
    InputSource s;
    s.id = layouts[i];
    if (i < variants.size() && !variants[i].empty())
      s.id += "(" + variants[i] + ")";
    s.category = kKeyboardInputSourceCategory;
    s.select_capable = true;
    s.languages = {layout_language_code(layouts[i])};
    if (i < names.size())
      s.name = names[i];
    sources.push_back(std::move(s));
  }
  return sources;
}

std::optional<InputSource> XkbInputSources::current_keyboard_source() {
  auto sources = enabled_sources();
  if (!sources)
    return std::nullopt;
  XkbStateRec state{};
  if (xlib().XkbGetState(connection_.display(), XkbUseCoreKbd, &state) != Success)
    return std::nullopt;
  // The list and the state come from separate requests, so the group can lie past the end of the
  // list.
  if (state.locked_group >= sources->size())
    return std::nullopt;
  return (*sources)[state.locked_group];
}

bool XkbInputSources::select(const InputSource& source) {
  auto sources = enabled_sources();
  if (!sources)
    return false;
  for (std::size_t group = 0; group < sources->size(); ++group) {
    if ((*sources)[group] != source)
      continue;
    Display* display = connection_.display();
    if (!xlib().XkbLockGroup(display, XkbUseCoreKbd, static_cast<unsigned>(group)))
      return false;
    XkbStateRec state{};
    // XkbLockGroup only queues its request. XkbGetState waits for a reply, and the server takes a
    // connection's requests in order, so this state was read after the lock.
    return xlib().XkbGetState(display, XkbUseCoreKbd, &state) == Success && state.locked_group == group;
  }
  return false;
}

XkbInputSources::~XkbInputSources() {
  stop_watching();
}

// Must not run on the watcher's own thread, which cannot join itself: the callback may not call
// watch_changes() or destroy this object.
void XkbInputSources::stop_watching() {
  if (!watcher_.joinable())
    return;
  const std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
  // The thread polls wake_fd_, so the descriptor is closed only after the join.
  watcher_.join();
  ::close(wake_fd_);
  wake_fd_ = -1;
}

void XkbInputSources::watch_changes(std::function<void()> changed) {
  stop_watching();
  if (!changed || !connection_.alive())
    return;
  // The watcher takes every event off its queue, so it needs a connection nobody else reads from.
  auto opened = Connection::open(connection_.name());
  if (!opened)
    return;
  Connection watch = std::move(opened).value();
  Display* display = watch.display();
  int opcode = 0, event_base = 0, error_base = 0;
  int major = XkbMajorVersion, minor = XkbMinorVersion;
  if (!xlib().XkbQueryExtension(display, &opcode, &event_base, &error_base, &major, &minor))
    return;
  const unsigned long keymap = XkbNewKeyboardNotifyMask | XkbMapNotifyMask | XkbNamesNotifyMask;
  xlib().XkbSelectEvents(display, XkbUseCoreKbd, keymap, keymap);
  // Limited to the locked group; otherwise each press of Shift would be a state change and wake
  // the watcher.
  xlib().XkbSelectEventDetails(display, XkbUseCoreKbd, XkbStateNotify, XkbGroupLockMask,
                               XkbGroupLockMask);
  // The layout list is the rules-names property of the root window.
  xlib().XSelectInput(display, DefaultRootWindow(display), PropertyChangeMask);
  const Atom rules_names = xlib().XInternAtom(display, "_XKB_RULES_NAMES", False);
  xlib().XFlush(display);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (wake_fd_ < 0)
    return;
  // The thread owns its connection and callback and has its own copy of the descriptor, so it
  // touches no member of this object.
  watcher_ = std::thread([watch = std::move(watch), changed = std::move(changed),
                          wake = wake_fd_, event_base, rules_names]() mutable {
    pthread_setname_np(pthread_self(), "ov-xkb-watch");
    Display* d = watch.display();
    for (;;) {
      pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0)
        continue;
      // Looked at before the X events, so a stop wins over changes that arrive with it.
      if (fds[1].revents != 0)
        return;
      bool relevant = false;
      // Empties the queue: events Xlib has already read no longer make the socket readable, so
      // poll would not report them. A burst read together leads to one call of changed().
      while (watch.alive() && xlib().XEventsQueued(d, QueuedAfterReading) > 0) {
        XEvent event;
        xlib().XNextEvent(d, &event);
        // XKB events all share the type event_base, and the selections made above decide which of
        // them arrive.
        relevant = relevant || event.type == event_base ||
                   (event.type == PropertyNotify && event.xproperty.atom == rules_names);
      }
      if (!watch.alive())
        return;  // the server went away: nothing changes any more
      if (relevant)
        changed();
    }
  });
}

}  // namespace ov::x11
