// Keyboard layouts through XKB on a virtual display with two layouts, as the phone's layout
// hooks see them.
#include "x11/xkb_input_sources.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>

#include <X11/keysym.h>

#include "input/injector.h"
#include "input/layouts.h"
#include "input/test_support.h"
#include "ports/main_thread.h"
#include "testing/input_window.h"
#include "testing/virtual_display.h"
#include "x11/layout_languages.h"
#include "x11/x11_event_poster.h"
#include "x11/x11_library.h"

namespace ov::x11 {
namespace {

using ov::testing::WindowEvent;

TEST(LayoutLanguages, CountryNamedLayoutsGetTheirLanguage) {
  EXPECT_EQ(layout_language_code("us"), "en");
  EXPECT_EQ(layout_language_code("gb"), "en");
  EXPECT_EQ(layout_language_code("ua"), "uk");
  EXPECT_EQ(layout_language_code("jp"), "ja");
  EXPECT_EQ(layout_language_code("de"), "de");
  EXPECT_EQ(layout_language_code("ru"), "ru");
  EXPECT_EQ(layout_language_code("epo"), "epo");
}

TEST(XkbInputSources, TwoLayoutsAreListedReportedAndSelectedByLanguage) {
  ov::testing::VirtualDisplay display;
  ASSERT_TRUE(display.ok()) << display.error();
  ASSERT_EQ(display.run({"setxkbmap", "us,de"}), 0);

  auto connection = Connection::open(display.name());
  ASSERT_TRUE(connection);
  XkbInputSources sources(std::move(connection).value());
  auto listed = sources.enabled_sources();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].id, "us");
  EXPECT_EQ((*listed)[0].languages, std::vector<std::string>{"en"});
  EXPECT_EQ((*listed)[0].name, "English (US)");
  EXPECT_EQ((*listed)[1].id, "de");
  EXPECT_EQ((*listed)[1].languages, std::vector<std::string>{"de"});
  EXPECT_EQ((*listed)[1].name, "German");

  // Called on the main thread itself, as the hooks are when the shell's loop runs them.
  MainQueue main;
  input::KeyboardLayouts layouts(sources, main);
  EXPECT_EQ(layouts.list_layouts(), (std::vector<std::string>{"en", "de"}));
  EXPECT_EQ(layouts.current_layout(), "en");
  EXPECT_FALSE(layouts.select_layout("fr"));
  EXPECT_EQ(layouts.current_layout(), "en");
  EXPECT_TRUE(layouts.select_layout("DE"));
  EXPECT_EQ(layouts.current_layout(), "de");

  // The key at the US "y" position now types "z", as on a German keyboard.
  ov::testing::InputWindow window(display.name());
  ASSERT_TRUE(window.ok());
  auto posting = Connection::open(display.name());
  ASSERT_TRUE(posting);
  X11EventPoster poster(std::move(posting).value());
  input::testing::FakeClock clock;
  input::Injector injector(poster, clock.source());
  const std::vector<input::InputEvent> y_key = {input::event::Key{28, true},
                                                input::event::Key{28, false}};
  input::post_input_events(injector, y_key);
  auto press = window.wait_for(
      [](const WindowEvent& e) { return e.kind == WindowEvent::Kind::key_press; });
  ASSERT_TRUE(press);
  EXPECT_EQ(press->keysym, static_cast<unsigned long>(XK_z));

  // Text still types what it says under the other layout.
  input::post_input_events(injector, std::vector<input::InputEvent>{input::event::Text{"y"}});
  press = window.wait_for(
      [](const WindowEvent& e) { return e.kind == WindowEvent::Kind::key_press; });
  ASSERT_TRUE(press);
  EXPECT_EQ(press->keysym, static_cast<unsigned long>(XK_y));

  EXPECT_TRUE(layouts.select_layout("en"));
  EXPECT_EQ(layouts.current_layout(), "en");
}

// The watcher tells of what other clients change: a locked group (a layout switch by the
// desktop's own shortcut) and a new layout list (setxkbmap).
TEST(XkbInputSources, TellsOfLayoutChangesMadeElsewhere) {
  ov::testing::VirtualDisplay display;
  ASSERT_TRUE(display.ok()) << display.error();
  ASSERT_EQ(display.run({"setxkbmap", "us,de"}), 0);
  auto connection = Connection::open(display.name());
  ASSERT_TRUE(connection);
  XkbInputSources sources(std::move(connection).value());
  std::mutex mutex;
  std::condition_variable told;
  int tellings = 0;
  sources.watch_changes([&] {
    {
      std::lock_guard lock(mutex);
      ++tellings;
    }
    told.notify_all();
  });
  // Waits until the watcher has told of something since `since` and the server says `done`.
  auto told_until = [&](int since, const std::function<bool()>& done) {
    std::unique_lock lock(mutex);
    return told.wait_for(lock, std::chrono::seconds(10), [&] { return tellings > since && done(); });
  };
  auto told_so_far = [&] {
    std::lock_guard lock(mutex);
    return tellings;
  };
  auto current_id = [&] {
    auto current = sources.current_keyboard_source();
    return current ? current->id : std::string();
  };

  auto other = Connection::open(display.name());
  ASSERT_TRUE(other);
  int since = told_so_far();
  ASSERT_TRUE(xlib().XkbLockGroup(other->display(), XkbUseCoreKbd, 1));
  xlib().XFlush(other->display());
  EXPECT_TRUE(told_until(since, [&] { return current_id() == "de"; }));

  since = told_so_far();
  ASSERT_EQ(display.run({"setxkbmap", "fr"}), 0);
  EXPECT_TRUE(told_until(since, [&] {
    auto listed = sources.enabled_sources();
    return listed && listed->size() == 1 && listed->front().id == "fr";
  }));
  sources.watch_changes(nullptr);
}

}  // namespace
}  // namespace ov::x11
