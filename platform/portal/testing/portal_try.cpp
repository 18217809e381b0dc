// Posts a text, Backspace, a few moves, a left click and a scroll through the real
// RemoteDesktop portal of the session bus, the program's way (injector, portal poster), for
// trying the backend against a real desktop:
//
//   orvanel-portal-try [--layout ID] [--persist] TEXT
//
// It asks (the desktop's dialog), waits for the answer, posts, closes the session, and says
// on standard output what the text could not type. Exit 0 when the input went out.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include "dbus/bus_connection.h"
#include "input/injector.h"
#include "portal/portal_event_poster.h"
#include "portal/remote_desktop.h"

int main(int argc, char** argv) {
  using namespace ov;
  std::string layout = "us", text = "Hello, Wayland!";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--layout") == 0 && i + 1 < argc)
      layout = argv[++i];
    else if (std::strcmp(argv[i], "--text") == 0 && i + 1 < argc)
      text = argv[++i];
    else if (argv[i][0] != '-')
      text = argv[i];
  }
  auto bus = dbus::open_bus("", G_BUS_TYPE_SESSION);
  if (!bus) {
    std::cerr << "no session bus: " << bus.error().text << "\n";
    return 1;
  }
  const auto version = portal::remote_desktop_version(*bus);
  if (!version) {
    std::cerr << "no RemoteDesktop portal on the session bus\n";
    return 1;
  }
  std::cout << "RemoteDesktop version " << *version << std::endl;
  const char* desktop_env = std::getenv("XDG_CURRENT_DESKTOP");
  const portal::Desktop desktop = portal::desktop_from(desktop_env ? desktop_env : "");
  portal::RemoteDesktopSession session(*bus, *version, std::cerr);
  portal::PortalEventPoster poster(
      session, portal::PosterOptions{desktop, [&] { return layout; }, desktop == portal::Desktop::gnome});
  const auto t0 = std::chrono::steady_clock::now();
  session.start();
  while (!session.active() && session.request() != InputRequest::refused &&
         std::chrono::steady_clock::now() - t0 < std::chrono::seconds(60))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!session.active()) {
    std::cerr << "not allowed (" << input_request_text(session.request()) << ")\n";
    return 4;
  }
  std::cout << "allowed after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count()
            << " ms" << std::endl;
  input::Injector injector(poster, input::steady_clock_source());
  using namespace input::event;
  const input::InputBatch batch = {
      Text{text},
      Key{42, true},  // Backspace
      Key{42, false},
      Move{10, 6},
      Move{10, 6},
      Move{10, 6},
      Move{10, 6},
      Button{input::MouseButton::left, true},
      Button{input::MouseButton::left, false},
      Scroll{-1, 0},
  };
  input::post_input_events(injector, batch);
  const TextShortfall shortfall = poster.take_text_shortfall();
  std::cout << "by code: \"" << shortfall.by_code << "\" not typed: \"" << shortfall.not_typed
            << "\"" << std::endl;
  session.close();
  // The session's own wait for the last events, and the Close going out.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  g_object_unref(*bus);
  return 0;
}
