/*
 * Brings up a headless Wayland session under a temporary folder and takes it down again. The start
 * goes from the bus to the compositor, then the portal and the event window as asked; the earlier
 * steps add to session_env_ what the later ones need, and a step that fails leaves its reason in
 * error_ and ends the start. Programs are started through spawn_logged, which gives them an
 * environment and a log file. A reader thread turns the event window's output into events_, shared
 * under events_mutex_ with the methods that query it. Teardown runs backwards, with the bus ended
 * after its clients.
 */
#include "testing/wayland_desktop.h"

#include <gio/gio.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

namespace ov::testing {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long one part of the desktop may take to come up on a loaded machine before the start
// counts as failed.
constexpr auto kStartLimit = 90s;

// The folder of the Python helpers, set by the build as a macro; event_window.py and
// answer_dialog.py are started from it.
const char* const kScripts = OV_WAYLAND_SCRIPTS;

bool executable(const std::string& path) {
  return ::access(path.c_str(), X_OK) == 0;
}

// The order of the list is the order of preference; the result is empty when none of the paths can
// be executed.
std::string first_executable(std::initializer_list<const char*> paths) {
  for (const char* p : paths)
    if (executable(p))
      return p;
  return {};
}

// The multiarch folders are tried before the plain libexec one. An empty result means the backend
// is not installed, which unavailable() turns into a message.
std::string kde_backend() {
  return first_executable({"/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde",
                           "/usr/lib/aarch64-linux-gnu/libexec/xdg-desktop-portal-kde",
                           "/usr/libexec/xdg-desktop-portal-kde"});
}

// A file that is absent or unreadable gives an empty string, just as an empty file does. Callers
// rely on it: a log not yet created has no text, and a process that is gone has no stat line.
// Copying the stream to its end also suits /proc files, whose reported size is 0.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The condition is tested before the clock, so it runs at least once even with a limit of 0. The
// limit is checked only between tests, so a slow condition, such as a bus call, can overrun it by
// its own duration.
template <class F>
bool wait_until(F condition, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  for (;;) {
    if (condition())
      return true;
    if (Clock::now() >= end)
      return false;
    std::this_thread::sleep_for(20ms);
  }
}

// Builds the null-terminated array that posix_spawn takes. The pointers lead into `strings`, so
// that vector must stay alive and unchanged until the spawn has returned.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings)
    out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Replaces or adds NAME=value entries.
std::vector<std::string> with(std::vector<std::string> env, const std::vector<std::string>& extra) {
  for (const std::string& entry : extra) {
    // The name keeps its '=', so "PATH=" does not match an entry such as "PATH_X=1". Entries must
    // contain a '=': without one, find() gives npos, npos + 1 is 0, and the empty name would match
    // and erase the whole environment.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
    env.push_back(entry);
  }
  return env;
}

// Signal 0 only tests for existence, and EPERM means the process exists but belongs to someone
// else. A zombie still counts as alive here, which is why ended() also looks at its state.
bool process_alive(pid_t pid) {
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

// The parent of a process, from /proc; -1 when it is gone or has ended (a zombie).
pid_t parent_of(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The program name stands in parentheses and may itself hold spaces or parentheses, so the last
  // ')' is the one that ends it. For "42 (a) b) S 7 ..." the rest begins at "S 7", which gives
  // state S and parent 7.
  const auto close = stat.rfind(')');
  if (close == std::string::npos)
    return -1;
  std::istringstream rest(stat.substr(close + 2));
  char state = 0;
  pid_t parent = -1;
  rest >> state >> parent;
  return state == 'Z' ? -1 : parent;
}

// Whether a child has ended, reaped or not (a zombie until its handle reaps it).
bool ended(pid_t pid) {
  // A pid of 0 or below counts as ended. This covers a failed spawn's -1, and it keeps such values
  // away from kill(), where they would address groups of processes.
  return pid <= 0 || !process_alive(pid) || parent_of(pid) < 0;
}

// Whether `ancestor` is among the parents of `pid` (the bus may start services through a helper
// process of its own).
bool descends_from(pid_t pid, pid_t ancestor) {
  // Climbs at most eight parents and stops at init or at the -1 of a process that is gone. The
  // test starts with the parent, so a process does not descend from itself. With a daemon 100, its
  // helper 120 and a service 130, the climb from 130 goes to 120, then 100, and returns true.
  for (int depth = 0; depth < 8 && pid > 1; ++depth) {
    pid = parent_of(pid);
    if (pid == ancestor)
      return true;
  }
  return false;
}

// A line is a time stamp in nanoseconds, a kind and that kind's fields, separated by blanks.
// "5000000000 key-pressed H 43 48" gives a key_press received at 5 s, keyval "H", keycode 43 and
// character 0x48, 'H'. A kind not known here stays Kind::other.
WaylandEvent parse_event(const std::string& line) {
  std::istringstream in(line);
  long long nanos = 0;
  std::string kind;
  in >> nanos >> kind;
  WaylandEvent e;
  // The stamp is read as time since the epoch of steady_clock, so `received` can be compared with
  // Clock::now() only if the script takes its stamps from the same monotonic clock.
  e.received = Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(nanos)));
  if (kind == "ready") {
    e.kind = WaylandEvent::Kind::ready;
  } else if (kind == "active") {
    int active = 0;
    in >> active;
    e.kind = WaylandEvent::Kind::active;
    e.active = active != 0;
  } else if (kind == "key-pressed" || kind == "key-released") {
    e.kind = kind == "key-pressed" ? WaylandEvent::Kind::key_press : WaylandEvent::Kind::key_release;
    std::string character;
    in >> e.keyval >> e.keycode >> character;
    // The character is written in hexadecimal; text that is not a number gives 0, which stands for
    // no character.
    e.character = static_cast<char32_t>(std::strtoul(character.c_str(), nullptr, 16));
  } else if (kind == "commit") {
    e.kind = WaylandEvent::Kind::commit;
    std::string hex;
    in >> hex;
    // The text comes as two hexadecimal digits per byte, so blanks and line ends in it cannot
    // break the line format: "c3b6" becomes the bytes C3 B6, the UTF-8 form of "ö". An empty
    // commit leaves the text empty.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
      e.text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  } else if (kind == "motion" || kind == "pointer-enter") {
    e.kind = kind == "motion" ? WaylandEvent::Kind::motion : WaylandEvent::Kind::pointer_enter;
    in >> e.x >> e.y;
  } else if (kind == "button-pressed" || kind == "button-released") {
    e.kind = kind == "button-pressed" ? WaylandEvent::Kind::button_press : WaylandEvent::Kind::button_release;
    in >> e.button >> e.x >> e.y;
  } else if (kind == "scroll") {
    e.kind = WaylandEvent::Kind::scroll;
    in >> e.x >> e.y;
  }
  return e;
}

}  // namespace

// Checks only what the options ask for. The first problem that is not a missing package returns at
// once; missing programs are gathered into one message so that a single run names them together.
std::string WaylandDesktop::unavailable(const WaylandDesktopOptions& options) {
  std::vector<std::pair<std::string, std::string>> needed{
      {"/usr/bin/dbus-daemon", "dbus-daemon"}, {"/usr/bin/python3", "python3"}};
  if (options.compositor == WaylandCompositor::mutter) {
    needed.emplace_back("/usr/bin/mutter", "mutter");
    if (options.portal)
      needed.emplace_back("/usr/libexec/xdg-desktop-portal-gnome", "xdg-desktop-portal-gnome");
    if (options.xwayland)
      needed.emplace_back("/usr/bin/Xwayland", "xwayland");
  } else {
    needed.emplace_back("/usr/bin/kwin_wayland", "kwin-wayland");
    if (options.portal) {
      const std::string backend = kde_backend();
      // When no backend was found, its bare name stands in for the path. It is then looked up in
      // the current folder, fails the check below and is reported as missing.
      needed.emplace_back(backend.empty() ? "xdg-desktop-portal-kde" : backend, "xdg-desktop-portal-kde");
    }
  }
  if (options.portal)
    needed.emplace_back("/usr/libexec/xdg-desktop-portal", "xdg-desktop-portal");
  // mutter starts XWayland only where the X11 socket folder is open to everyone (mode 1777), as
  // a desktop's boot makes it; a machine whose folder was made otherwise cannot run that case.
  struct stat sockets {};
  // Only the write bit for others decides, and a folder that does not exist yet passes. The
  // message prints the three permission digits: mode 0755 shows as 755.
  if (options.compositor == WaylandCompositor::mutter && options.xwayland &&
      ::stat("/tmp/.X11-unix", &sockets) == 0 && (sockets.st_mode & S_IWOTH) == 0)
    return "/tmp/.X11-unix is not writable for everyone (mode " +
           std::to_string((sockets.st_mode >> 6) & 7) + std::to_string((sockets.st_mode >> 3) & 7) +
           std::to_string(sockets.st_mode & 7) + "): mutter refuses to start XWayland there";
  std::string missing;
  for (const auto& [path, package] : needed) {
    if (!executable(path))
      missing += (missing.empty() ? "" : ", ") + path + " (Debian package " + package + ")";
  }
  // Python is started to load the bindings because their presence cannot be told from one file's
  // path. It runs only when the event window is wanted.
  if (options.event_window &&
      std::system("/usr/bin/python3 -c \"import gi; gi.require_version('Gtk', '4.0'); "
                  "gi.require_version('Atspi', '2.0')\" >/dev/null 2>&1") != 0) {
    missing += std::string(missing.empty() ? "" : ", ") +
               "GTK 4 and AT-SPI for Python (Debian packages python3-gi gir1.2-gtk-4.0 gir1.2-atspi-2.0)";
  }
  return missing.empty() ? "" : "not installed: " + missing;
}

// Failures are kept in error_ for ok() and error(). mkdtemp replaces the X's in `pattern` itself,
// so root_ is set only after it succeeded; an empty root_ tells the destructor that there is no
// folder to remove.
WaylandDesktop::WaylandDesktop(WaylandDesktopOptions options) {
  std::string pattern = (std::filesystem::temp_directory_path() / "ov-wl-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    error_ = std::string("mkdtemp: ") + std::strerror(errno);
    return;
  }
  root_ = pattern;
  start(options);
}

void WaylandDesktop::start(const WaylandDesktopOptions& options) {
  home_ = root_ / "home";
  runtime_ = root_ / "run";
  logs_ = root_ / "logs";
  for (const auto& dir : {home_ / ".config", home_ / ".local/share", home_ / ".cache", runtime_, logs_,
                          root_ / "services", root_ / "portals", root_ / "bin"})
    std::filesystem::create_directories(dir);
  ::chmod(runtime_.c_str(), 0700);
  // These are in place before the first process starts, since programs may read their settings
  // only once. The path must be relative: joining an absolute one to home_ would drop home_ and
  // write outside the session.
  for (const auto& [path, text] : options.home_files) {
    std::filesystem::create_directories((home_ / path).parent_path());
    write_file(home_ / path, text);
  }
  desktop_name_ = options.compositor == WaylandCompositor::mutter ? "GNOME" : "KDE";
  // Built from nothing rather than from the test's environment, so a variable of the developer's
  // session gets in only if it is named here or passed on below. The bus and display variables are
  // appended once their values are known.
  session_env_ = {
      "PATH=/usr/local/bin:/usr/bin:/bin:/usr/local/sbin:/usr/sbin:/sbin",
      "HOME=" + home_.string(),
      "XDG_CONFIG_HOME=" + (home_ / ".config").string(),
      "XDG_DATA_HOME=" + (home_ / ".local/share").string(),
      "XDG_CACHE_HOME=" + (home_ / ".cache").string(),
      "XDG_STATE_HOME=" + (home_ / ".local/state").string(),
      "XDG_RUNTIME_DIR=" + runtime_.string(),
      "XDG_DATA_DIRS=/usr/local/share:/usr/share",
      "XDG_CONFIG_DIRS=/etc/xdg",
      "XDG_SESSION_TYPE=wayland",
      "XDG_CURRENT_DESKTOP=" + desktop_name_,
      "LANG=C.UTF-8",
      // No gvfs daemons: the bus would have none to start anyway.
      "GIO_USE_VFS=local",
  };
  // Sanitizer settings are passed on so that instrumented programs started in the session behave
  // as the test run asks.
  for (const char* passed : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(passed))
      session_env_.push_back(std::string(passed) + "=" + value);
  }
  if (options.compositor == WaylandCompositor::kwin) {
    session_env_.insert(session_env_.end(), {"KDE_FULL_SESSION=true", "KDE_SESSION_VERSION=5",
                                             "QT_QPA_PLATFORM=wayland"});
  }
  // The order matters: the compositor needs the bus address, and the portal and the event window
  // need the compositor's display.
  if (!start_bus() || !start_compositor(options))
    return;
  if (options.portal && !start_portal(options))
    return;
  if (options.event_window)
    start_event_window();
}

// Starts the daemon with a configuration of its own, learns its address from its standard output
// and opens the connection that the later bus queries use.
bool WaylandDesktop::start_bus() {
  // Only the services the desktop's parts start by name: settings, the accessibility bus (the
  // dialog is found through it) and the portal's permission store.
  const std::vector<std::pair<std::string, std::string>> services{
      {"ca.desrt.dconf", "/usr/libexec/dconf-service"},
      {"org.a11y.Bus", "/usr/libexec/at-spi-bus-launcher"},
      {"org.freedesktop.impl.portal.PermissionStore", "/usr/libexec/xdg-permission-store"}};
  for (const auto& [name, exec] : services) {
    // A service whose program is not installed gets no file, so the bus treats the name as unknown
    // instead of trying to start it.
    if (executable(exec))
      write_file(root_ / "services" / (name + ".service"),
                 "[D-BUS Service]\nName=" + name + "\nExec=" + exec + "\n");
  }
  write_file(root_ / "bus.conf",
             "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
             "<busconfig>\n"
             "  <type>session</type>\n"
             "  <keep_umask/>\n"
             "  <listen>unix:path=" + (runtime_ / "bus").string() + "</listen>\n"
             "  <auth>EXTERNAL</auth>\n"
             "  <servicedir>" + (root_ / "services").string() + "</servicedir>\n"
             "  <policy context=\"default\">\n"
             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
             "    <allow eavesdrop=\"true\"/>\n"
             "    <allow own=\"*\"/>\n"
             "  </policy>\n"
             "</busconfig>\n");
  int fds[2];
  // Close-on-exec keeps both ends out of other programs; the copy that dup2 makes as the daemon's
  // standard output does not inherit the flag. The writing end is closed here after the spawn, so
  // that a daemon that dies shows up as end of file rather than as silence.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    fail("pipe failed");
    return false;
  }
  const pid_t pid = spawn_logged({"dbus-daemon", "--config-file=" + (root_ / "bus.conf").string(), "--nofork",
                                  "--nopidfile", "--print-address=1"},
                                 "bus", session_env_, fds[1]);
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    fail("dbus-daemon could not be started");
    return false;
  }
  // Handed over before the wait for the address, so that the destructor can stop the daemon when a
  // later step fails.
  daemon_ = ChildProcess(pid);
  std::string line;
  const auto end = Clock::now() + kStartLimit;
  // The address may arrive in pieces, so reading goes on until a line end. Polling for 100 ms at a
  // time lets the loop look at the deadline again, and end of file leaves it early.
  while (line.find('\n') == std::string::npos && Clock::now() < end) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0)
      continue;
    char buf[512];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0)
      break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (line.find('\n') == std::string::npos) {
    fail("dbus-daemon printed no address");
    return false;
  }
  bus_address_ = line.substr(0, line.find('\n'));
  session_env_.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_address_);
  // Nothing of the session reaches the machine's system bus either.
  session_env_.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + bus_address_);
  GError* error = nullptr;
  // A private connection, not GLib's shared session bus, which would follow the test's own
  // environment. The message bus flag makes GLib say Hello, which a daemon demands before it
  // answers other calls.
  bus_ = g_dbus_connection_new_for_address_sync(
      bus_address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus_ == nullptr) {
    fail(std::string("no connection to the session bus: ") + error->message);
    g_error_free(error);
    return false;
  }
  return true;
}

bool WaylandDesktop::start_compositor(const WaylandDesktopOptions& options) {
  wayland_display_ = "wl-0";
  if (options.compositor == WaylandCompositor::mutter) {
    std::vector<std::string> argv{"mutter", "--headless", "--wayland", "--virtual-monitor", "1280x800",
                                  "--wayland-display=" + wayland_display_};
    if (!options.xwayland)
      argv.push_back("--no-x11");
    // Kept in processes_ even when the spawn failed; the wait for the socket below then finds no
    // running process and reports the failure.
    processes_.emplace_back("compositor", ChildProcess(spawn_logged(argv, "compositor", session_env_)));
  } else {
    // Debian's kwin_wayland carries the file capability cap_sys_resource; where that is outside
    // the bounding set (containers), exec fails. A plain copy of the binary runs everywhere.
    const auto copy = root_ / "bin" / "kwin_wayland";
    // copy_file keeps the permission bits, so the copy can be executed, but not the extended
    // attributes that hold file capabilities.
    std::error_code ec;
    std::filesystem::copy_file("/usr/bin/kwin_wayland", copy, ec);
    if (ec) {
      fail("kwin_wayland could not be copied: " + ec.message());
      return false;
    }
    // PipeWire goes first for two reasons: the compositor may connect to it, and the code below
    // takes the last entry of processes_ to be the compositor.
    processes_.emplace_back("pipewire", ChildProcess(spawn_logged({"pipewire"}, "pipewire", session_env_)));
    processes_.emplace_back(
        "compositor",
        ChildProcess(spawn_logged({copy.string(), "--virtual", "--width", "1280", "--height", "800", "--socket",
                                   wayland_display_, "--no-lockscreen", "--no-global-shortcuts",
                                   "--no-kactivities"},
                                  "compositor", session_env_)));
  }
  const auto socket = runtime_ / wayland_display_;
  const pid_t compositor = processes_.back().second.pid();
  // The wait also ends when the compositor has died, so that a crash does not cost the whole
  // limit. Its result alone therefore does not prove success, and the socket is looked for once
  // more.
  if (!wait_until([&] { return std::filesystem::exists(socket) || ended(compositor); },
                  kStartLimit) ||
      !std::filesystem::exists(socket)) {
    fail("the compositor did not open its Wayland socket");
    return false;
  }
  session_env_.push_back("WAYLAND_DISPLAY=" + wayland_display_);
  if (options.xwayland) {
    // mutter names the display it opened for X11 programs in its log.
    const std::string marker = "Using public X11 display ";
    if (!wait_log("compositor", marker, kStartLimit)) {
      fail("mutter named no XWayland display");
      return false;
    }
    const std::string text = log("compositor");
    const auto at = text.find(marker) + marker.size();
    // The name runs from the end of the marker to the next comma, blank or line end: "Using public
    // X11 display :5, ..." gives ":5".
    x11_display_ = text.substr(at, text.find_first_of(", \n", at) - at);
    session_env_.push_back("DISPLAY=" + x11_display_);
    // X11 programs need the cookie mutter keeps in the runtime folder.
    for (const auto& entry : std::filesystem::directory_iterator(runtime_)) {
      if (entry.path().filename().string().starts_with(".mutter-Xwaylandauth."))
        x11_authority_ = entry.path().string();
    }
    if (x11_authority_.empty()) {
      fail("mutter left no XWayland authority file");
      return false;
    }
    session_env_.push_back("XAUTHORITY=" + x11_authority_);
  }
  // Comes after the display variables are in session_env_, because services that the bus starts
  // from now on get what is sent here.
  update_activation_environment();
  return true;
}

// The daemon was started before the displays existed, so its own environment lacks them. This call
// hands it the present session_env_ for the services it starts later; a failed call is not
// reported.
void WaylandDesktop::update_activation_environment() {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{ss}"));
  for (const std::string& entry : session_env_) {
    const auto eq = entry.find('=');
    g_variant_builder_add(&b, "{ss}", entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str());
  }
  GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "UpdateActivationEnvironment",
                                                g_variant_new("(a{ss})", &b), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                10000, nullptr, nullptr);
  if (reply != nullptr)
    g_variant_unref(reply);
}

// The backend must own its name before the portal starts, so that the portal finds it running.
// Waiting for the names on the bus, rather than for the processes, tells that each is ready to be
// called.
bool WaylandDesktop::start_portal(const WaylandDesktopOptions& options) {
  const bool gnome = options.compositor == WaylandCompositor::mutter;
  const std::string backend = gnome ? "/usr/libexec/xdg-desktop-portal-gnome" : kde_backend();
  const std::string backend_name =
      gnome ? "org.freedesktop.impl.portal.desktop.gnome" : "org.freedesktop.impl.portal.desktop.kde";
  // Only this desktop's backend: with every definition installed, the portal would also start
  // other desktops' backends for its settings, which can hold up GTK programs' start.
  std::error_code ec;
  std::filesystem::copy_file(std::string("/usr/share/xdg-desktop-portal/portals/") + (gnome ? "gnome" : "kde") +
                                 ".portal",
                             root_ / "portals" / (gnome ? "gnome.portal" : "kde.portal"), ec);
  if (ec) {
    fail("the backend's portal definition could not be copied: " + ec.message());
    return false;
  }
  processes_.emplace_back("backend", ChildProcess(spawn_logged({backend}, "backend", session_env_)));
  if (!wait_until([&] { return name_has_owner(backend_name); }, kStartLimit)) {
    fail("the portal backend took no name on the bus");
    return false;
  }
  // The folder with the single definition is given to the portal alone; it does not become part of
  // session_env_.
  processes_.emplace_back(
      "portal", ChildProcess(spawn_logged({"/usr/libexec/xdg-desktop-portal", "--verbose"}, "portal",
                                          with(session_env_, {"XDG_DESKTOP_PORTAL_DIR=" + (root_ / "portals").string()}))));
  if (!wait_until([&] { return name_has_owner("org.freedesktop.portal.Desktop"); }, kStartLimit)) {
    fail("xdg-desktop-portal took no name on the bus");
    return false;
  }
  return true;
}

bool WaylandDesktop::start_event_window() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    fail("pipe failed");
    return false;
  }
  // Standard output is the event pipe, so the log "event_window" holds only standard error.
  // GDK_BACKEND keeps GTK from falling back to X11 when the session also has a DISPLAY.
  const pid_t pid = spawn_logged({"/usr/bin/python3", std::string(kScripts) + "/event_window.py"}, "event_window",
                                 with(session_env_, {"GDK_BACKEND=wayland"}), fds[1]);
  ::close(fds[1]);
  processes_.emplace_back("event_window", ChildProcess(pid));
  // The thread owns the reading end and closes it. The writing end was closed above, so the thread
  // sees end of file when the window's process ends.
  reader_ = std::thread([this, fd = fds[0]] { read_event_window(fd); });
  // This uses up the ready event and those before it: a test's first wait_for starts behind it,
  // while events() still lists it.
  if (!wait_for([](const WaylandEvent& e) { return e.kind == WaylandEvent::Kind::ready; }, kStartLimit)) {
    fail("the event window did not come up");
    return false;
  }
  return true;
}

// Runs on reader_ until the window closes its output. The raw lines are also flushed to
// logs_/events, which keeps them readable when a test stops halfway.
void WaylandDesktop::read_event_window(int fd) {
  std::ofstream copy(logs_ / "events");
  std::string buffer;
  char chunk[4096];
  ssize_t n;
  while ((n = ::read(fd, chunk, sizeof chunk)) > 0) {
    buffer.append(chunk, static_cast<std::size_t>(n));
    copy.write(chunk, n);
    copy.flush();
    // A read can end within a line or bring several. After "12 rea" nothing is complete; when
    // "dy\n13 active 1\n" follows, two events come out and the buffer is empty again.
    for (auto nl = buffer.find('\n'); nl != std::string::npos; nl = buffer.find('\n')) {
      WaylandEvent e = parse_event(buffer.substr(0, nl));
      buffer.erase(0, nl + 1);
      // Taken only after parsing, so that readers are held up just for the append.
      std::lock_guard lock(events_mutex_);
      events_.push_back(std::move(e));
      events_arrived_.notify_all();
    }
  }
  ::close(fd);
}

// Standard output goes to `stdout_fd` when one is given, otherwise to the log with standard error;
// without `stdin_fd` the input is /dev/null, so a program cannot wait on the terminal. The
// descriptors stay the caller's to close. Returns -1 when the program could not be started.
pid_t WaylandDesktop::spawn_logged(const std::vector<std::string>& argv, const std::string& log_name,
                                   const std::vector<std::string>& env, int stdout_fd, int stdin_fd) {
  // Appending means that a log name used again keeps the earlier text, and a search in it also
  // finds what earlier programs wrote.
  const int log_fd = ::open((logs_ / log_name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  std::vector<std::string> args = argv, environment = env;
  auto argv_p = pointers(args);
  auto env_p = pointers(environment);
  // The actions run in the child in the order they are added. Closing from 3 upwards has to be
  // last, since the log and pipe descriptors are the sources of the dup2 steps.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdin_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, stdin_fd, STDIN_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (log_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdout_fd >= 0 ? stdout_fd : log_fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, log_fd, STDERR_FILENO);
  }
  // The session gets nothing else of the test's (its servers, its phones).
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  // The error is the return value, not errno. A bare program name is searched for in the PATH of
  // the test process, not in the PATH of `env`.
  const int rc = posix_spawnp(&pid, argv_p[0], &actions, nullptr, argv_p.data(), env_p.data());
  posix_spawn_file_actions_destroy(&actions);
  if (log_fd >= 0)
    ::close(log_fd);
  return rc == 0 ? pid : -1;
}

std::vector<std::string> WaylandDesktop::environment() const {
  return session_env_;
}

ChildProcess WaylandDesktop::spawn(const std::vector<std::string>& argv, const std::string& log_name,
                                   const std::vector<std::string>& extra_env) {
  // An entry of `extra_env` replaces the session's entry of the same name, for this program only.
  const pid_t pid = spawn_logged(argv, log_name, with(session_env_, extra_env));
  return pid < 0 ? ChildProcess() : ChildProcess(pid);
}

// `input` is set only on success and is -1 otherwise, so the caller has nothing to close after a
// failure.
ChildProcess WaylandDesktop::spawn_with_input(const std::vector<std::string>& argv, const std::string& log_name,
                                              int& input, const std::vector<std::string>& extra_env) {
  input = -1;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return {};
  // The child keeps only its copy of the reading end. With the parent's copy closed, writing after
  // the program has ended fails instead of filling a pipe nobody reads.
  const pid_t pid = spawn_logged(argv, log_name, with(session_env_, extra_env), -1, fds[0]);
  ::close(fds[0]);
  if (pid < 0) {
    ::close(fds[1]);
    return {};
  }
  input = fds[1];
  return ChildProcess(pid);
}

int WaylandDesktop::run(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env) {
  const pid_t pid = spawn_logged(argv, "run", with(session_env_, extra_env));
  if (pid < 0)
    return -1;
  int status = 0;
  // A signal handled by the test can interrupt waitpid; the child is still running then, so the
  // wait is repeated.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string WaylandDesktop::log(const std::string& name) const {
  return read_file(logs_ / name);
}

// The file is read again from its start at each try, so text written before the call counts too.
bool WaylandDesktop::wait_log(const std::string& name, const std::string& text,
                              std::chrono::milliseconds limit) const {
  return wait_until([&] { return log(name).find(text) != std::string::npos; }, limit);
}

// With the same `log_name` for a second dialog, the first answer would still stand in the log and
// satisfy wait_answered at once; give each dialog a name of its own.
ChildProcess WaylandDesktop::answer_dialog(DialogAnswer answer, const std::string& log_name) {
  return spawn({"/usr/bin/python3", std::string(kScripts) + "/answer_dialog.py",
                answer == DialogAnswer::accept ? "accept" : "refuse"},
               log_name);
}

bool WaylandDesktop::wait_answered(const ChildProcess& script, DialogAnswer answer,
                                   const std::string& log_name) const {
  // The answer is part of the searched text, so a script that refused does not pass for one that
  // was to accept.
  const std::string said =
      answer == DialogAnswer::accept ? "answered accept" : "answered refuse";
  const auto answered = [&] { return log(log_name).find(said) != std::string::npos; };
  // The wait's result is ignored on purpose of the last read: the script may write its answer and
  // end between the two tests, so the log decides once more.
  wait_until([&] { return answered() || ended(script.pid()); }, 4min);
  return answered();
}

// A call that fails or times out after 10 s counts as no owner, so start_portal can simply ask
// again.
bool WaylandDesktop::name_has_owner(const std::string& name) const {
  if (bus_ == nullptr)
    return false;
  GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
  if (reply == nullptr)
    return false;
  // "b" stores a gboolean, which is the size of an int; a C++ bool here would be overwritten past
  // its end.
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

// The entry stays in the list, so the destructor calls stop() on it again. An unknown name does
// nothing.
void WaylandDesktop::end(const std::string& process) {
  for (auto& [name, child] : processes_) {
    if (name == process)
      child.stop();
  }
}

std::vector<WaylandEvent> WaylandDesktop::events() const {
  std::lock_guard lock(events_mutex_);
  return events_;
}

// `match` runs with events_mutex_ held, so it must not call events(), typed() or other methods
// that take the lock. The condition is tested before the first wait, so events that have already
// arrived are found without delay.
std::optional<WaylandEvent> WaylandDesktop::wait_for(const std::function<bool(const WaylandEvent&)>& match,
                                                     std::chrono::milliseconds limit) {
  std::unique_lock lock(events_mutex_);
  std::optional<WaylandEvent> found;
  events_arrived_.wait_for(lock, limit, [&] {
    // seen_ is the index of the first event not yet examined, and events passed over are not
    // offered again. With ready, active, commit and seen_ at 0, waiting for commit leaves it at 3,
    // and a later wait for active needs a new one. A wait that times out uses up what it examined
    // as well.
    for (; seen_ < events_.size(); ++seen_) {
      if (match(events_[seen_])) {
        found = events_[seen_++];
        return true;
      }
    }
    return false;
  });
  return found;
}

// Goes through the events kept since the last clear, whatever wait_for has used up. A key press
// 'H' followed by a commit of "ö" gives "Hö"; control characters are left out, so BackSpace
// neither adds nor removes text.
std::string WaylandDesktop::typed() const {
  std::lock_guard lock(events_mutex_);
  std::string text;
  for (const WaylandEvent& e : events_) {
    if (e.kind == WaylandEvent::Kind::commit) {
      text += e.text;
    } else if (e.kind == WaylandEvent::Kind::key_press && e.character >= 0x20 && e.character != 0x7f) {
      // GLib writes up to six bytes without a terminating zero and returns their number, which
      // sets the length appended.
      gchar utf8[8] = {};
      text.append(utf8, static_cast<std::size_t>(g_unichar_to_utf8(e.character, utf8)));
    }
  }
  return text;
}

void WaylandDesktop::clear_events() {
  std::lock_guard lock(events_mutex_);
  events_.clear();
  // Has to go back together with the list: an old index beyond the new end would make wait_for
  // miss the events that follow.
  seen_ = 0;
}

// A non-empty error_ is what makes ok() false. The logs are copied into it now because the
// destructor may remove their folder before anyone reads them.
void WaylandDesktop::fail(const std::string& what) {
  error_ = what;
  for (const char* name : {"compositor", "backend", "portal", "event_window", "bus"}) {
    std::string text = log(name);
    if (text.empty())
      continue;
    // Keeps the last 2000 bytes, where the cause of a failed start tends to stand: of 2500 bytes,
    // the first 500 are dropped.
    if (text.size() > 2000)
      text = "…" + text.substr(text.size() - 2000);
    error_ += std::string("\n--- ") + name + " log:\n" + text;
  }
}

// Needs the daemon alive, both to list the names and because the parent chain up to it is what
// marks a process as a service of this session.
void WaylandDesktop::end_bus_services() {
  if (bus_ == nullptr || !daemon_.running())
    return;
  // The services the bus started for the session (settings, accessibility, permission store) are
  // the daemon's children: each is ended by its id, as the session's own processes are.
  std::set<pid_t> pids;
  // The list also holds the daemon's own name and the test's connection. Neither is signalled, as
  // neither process descends from the daemon. A process with several names enters the set once.
  GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ListNames", nullptr,
                                                G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
                                                nullptr);
  if (reply != nullptr) {
    GVariantIter* names = nullptr;
    const char* name = nullptr;
    g_variant_get(reply, "(as)", &names);
    // "&s" lends the string from the list without a copy; it is valid only within this round of
    // the loop.
    while (g_variant_iter_loop(names, "&s", &name)) {
      GVariant* pid = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                  g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
      // The owner may have left the bus since the list was made.
      if (pid == nullptr)
        continue;
      guint32 value = 0;
      g_variant_get(pid, "(u)", &value);
      g_variant_unref(pid);
      if (descends_from(static_cast<pid_t>(value), daemon_.pid()))
        pids.insert(static_cast<pid_t>(value));
    }
    g_variant_iter_free(names);
    g_variant_unref(reply);
  }
  // The whole set is signalled before the first wait, so the services shut down side by side
  // rather than one after another.
  for (pid_t pid : pids)
    ::kill(pid, SIGTERM);
  for (pid_t pid : pids) {
    // Gone, or reaped by the daemon.
    if (!wait_until([&] { return !descends_from(pid, daemon_.pid()); }, 5s))
      ::kill(pid, SIGKILL);
  }
}

// The event window, started last, is stopped first, while its compositor still runs. The reader is
// joined only after that, because it blocks in read() until the window's end of the pipe closes.
// Members that a failed start never set are skipped.
WaylandDesktop::~WaylandDesktop() {
  for (auto it = processes_.rbegin(); it != processes_.rend(); ++it)
    it->second.stop();
  if (reader_.joinable())
    reader_.join();
  end_bus_services();
  if (bus_ != nullptr) {
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  daemon_.stop();
  // Removed last, when the processes that write here have been stopped. Setting the variable, to
  // whatever value, keeps the folder for a look at the logs; the error code form keeps a failed
  // removal from throwing out of the destructor.
  if (!root_.empty() && std::getenv("ORVANEL_KEEP_WAYLAND_LOGS") == nullptr) {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
}

}  // namespace ov::testing
