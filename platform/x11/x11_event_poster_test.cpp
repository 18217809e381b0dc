// The X11 poster against a virtual display of the test's own, driven by the injector as the
// input thread drives it, and seen by a focused test window.
#include "x11/x11_event_poster.h"

#include <gtest/gtest.h>

// After GoogleTest: Xlib's macros (None, Bool) would break its headers.
#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <thread>

#include "input/injector.h"
#include "input/input_thread.h"
#include "input/key_tables.h"
#include "input/test_support.h"
#include "input/utf8.h"
#include "testing/input_window.h"
#include "testing/text_view_window.h"
#include "testing/virtual_display.h"
#include "x11/key_positions.h"

namespace ov::x11 {
namespace {

using namespace std::chrono_literals;
using input::InputEvent;
using input::MouseButton;
using ov::testing::DeviceState;
using ov::testing::InputWindow;
using ov::testing::VirtualDisplay;
using ov::testing::WindowEvent;
using Kind = WindowEvent::Kind;

auto key_press(unsigned code) {
  return [code](const WindowEvent& e) { return e.kind == Kind::key_press && e.key_code == code; };
}
auto key_release(unsigned code) {
  return [code](const WindowEvent& e) { return e.kind == Kind::key_release && e.key_code == code; };
}
auto any_key_press() {
  return [](const WindowEvent& e) { return e.kind == Kind::key_press; };
}
auto button(Kind kind, unsigned number) {
  return [=](const WindowEvent& e) { return e.kind == kind && e.button == number; };
}

input::event::Key key(std::uint8_t usage, bool pressed) {
  return input::event::Key{usage, pressed};
}

class X11PosterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_.ok()) << display_.error();
    window_ = std::make_unique<InputWindow>(display_.name());
    ASSERT_TRUE(window_->ok());
    auto connection = Connection::open(display_.name());
    ASSERT_TRUE(connection) << connection.error().text;
    ASSERT_TRUE(connection->has_xtest());
    poster_ = std::make_unique<X11EventPoster>(std::move(connection).value(), clock_.source());
    injector_ = std::make_unique<input::Injector>(*poster_, clock_.source());
  }

  void post(const std::vector<InputEvent>& events) {
    input::post_input_events(*injector_, events);
  }
  // Moves the pointer to (x, y) by a posted move from where it is.
  void place_pointer(int x, int y) {
    auto at = poster_->cursor_position();
    ASSERT_TRUE(at);
    // Slow moves are not accelerated: steps of at most 2 points in x and y.
    int dx = x - static_cast<int>(at->x), dy = y - static_cast<int>(at->y);
    while (dx != 0 || dy != 0) {
      const int sx = std::clamp(dx, -1, 1), sy = std::clamp(dy, -1, 1);
      post({input::event::Move{sx, sy}});
      dx -= sx;
      dy -= sy;
    }
    clock_.advance(1s);
  }
  std::optional<DeviceState> devices() { return ov::testing::query_devices(display_.name()); }
  // Another client (the real mouse, as far as the poster can tell) moves the pointer; true once
  // the window saw it there.
  bool pointer_moved_elsewhere(int x, int y) {
    Display* other = XOpenDisplay(display_.name().c_str());
    if (other == nullptr)
      return false;
    XTestFakeMotionEvent(other, -1, x, y, CurrentTime);
    XSync(other, False);
    XCloseDisplay(other);
    return window_
        ->wait_for([&](const WindowEvent& e) { return e.kind == Kind::motion && e.x == x && e.y == y; })
        .has_value();
  }

  VirtualDisplay display_;
  input::testing::FakeClock clock_;
  std::unique_ptr<InputWindow> window_;
  std::unique_ptr<X11EventPoster> poster_;
  std::unique_ptr<input::Injector> injector_;
};

// Every key the phone can press lands on the X key code at its position: the table entry by
// entry, checked against the key's first symbol in the US layout.
TEST_F(X11PosterTest, EveryPostedKeyIsTheKeyAtItsPosition) {
  struct Entry {
    std::uint8_t usage;
    KeySym symbol;
  };
  std::vector<Entry> entries;
  for (std::uint8_t u = 4; u <= 29; ++u)
    entries.push_back({u, static_cast<KeySym>(XK_a + (u - 4))});
  for (std::uint8_t u = 30; u <= 38; ++u)
    entries.push_back({u, static_cast<KeySym>(XK_1 + (u - 30))});
  const std::vector<Entry> rest = {
      {39, XK_0},           {40, XK_Return},     {41, XK_Escape},      {42, XK_BackSpace},
      {43, XK_Tab},         {44, XK_space},      {45, XK_minus},       {46, XK_equal},
      {47, XK_bracketleft}, {48, XK_bracketright}, {49, XK_backslash}, {50, XK_backslash},
      {51, XK_semicolon},   {52, XK_apostrophe}, {53, XK_grave},       {54, XK_comma},
      {55, XK_period},      {56, XK_slash},      {57, XK_Caps_Lock},   {58, XK_F1},
      {59, XK_F2},          {60, XK_F3},         {61, XK_F4},          {62, XK_F5},
      {63, XK_F6},          {64, XK_F7},         {65, XK_F8},          {66, XK_F9},
      {67, XK_F10},         {68, XK_F11},        {69, XK_F12},         {70, XK_Print},
      {71, XK_Scroll_Lock}, {72, XK_Pause},      {73, XK_Insert},      {74, XK_Home},
      {75, XK_Prior},       {76, XK_Delete},     {77, XK_End},         {78, XK_Next},
      {79, XK_Right},       {80, XK_Left},       {81, XK_Down},        {82, XK_Up},
      {83, XK_Num_Lock},    {84, XK_KP_Divide},  {85, XK_KP_Multiply}, {86, XK_KP_Subtract},
      {87, XK_KP_Add},      {88, XK_KP_Enter},   {89, XK_KP_End},      {90, XK_KP_Down},
      {91, XK_KP_Next},     {92, XK_KP_Left},    {93, XK_KP_Begin},    {94, XK_KP_Right},
      {95, XK_KP_Home},     {96, XK_KP_Up},      {97, XK_KP_Prior},    {98, XK_KP_Insert},
      {99, XK_KP_Delete},   {100, XK_less},      {224, XK_Control_L},  {225, XK_Shift_L},
      {226, XK_Alt_L},      {227, XK_Super_L},   {228, XK_Control_R},  {229, XK_Shift_R},
      {230, XK_Alt_R},      {231, XK_Super_R}};
  entries.insert(entries.end(), rest.begin(), rest.end());

  Display* d = XOpenDisplay(display_.name().c_str());
  ASSERT_NE(d, nullptr);
  for (const Entry& entry : entries) {
    SCOPED_TRACE("usage " + std::to_string(entry.usage));
    const auto code = input::key_code_for_usage(entry.usage);
    ASSERT_TRUE(code);
    const auto x_code = x_key_code(*code);
    ASSERT_TRUE(x_code);
    EXPECT_EQ(XkbKeycodeToKeysym(d, *x_code, 0, 0), entry.symbol);
    post({key(entry.usage, true), key(entry.usage, false)});
    EXPECT_TRUE(window_->wait_for(key_press(*x_code)));
    EXPECT_TRUE(window_->wait_for(key_release(*x_code)));
  }
  XCloseDisplay(d);
}

TEST_F(X11PosterTest, ModifiersAreHeldWhileTheirFlagsSayAndGiveTheKeyItsState) {
  struct Case {
    std::uint8_t modifier;
    std::uint8_t usage;
    unsigned state;
    KeySym typed;
  };
  const Case cases[] = {{225, 4, ShiftMask, XK_A},
                        {224, 6, ControlMask, XK_c},
                        {226, 30, Mod1Mask, XK_1},
                        {227, 4, Mod4Mask, XK_a},
                        {229, 5, ShiftMask, XK_B}};
  for (const Case& c : cases) {
    SCOPED_TRACE("modifier " + std::to_string(c.modifier));
    const auto modifier_code = *x_key_code(*input::key_code_for_usage(c.modifier));
    const auto code = *x_key_code(*input::key_code_for_usage(c.usage));
    post({key(c.modifier, true), key(c.usage, true), key(c.usage, false), key(c.modifier, false)});
    EXPECT_TRUE(window_->wait_for(key_press(modifier_code)));
    auto press = window_->wait_for(key_press(code));
    ASSERT_TRUE(press);
    EXPECT_EQ(press->state & 0xFF, c.state);
    EXPECT_EQ(press->keysym, c.typed);
    auto release = window_->wait_for(key_release(code));
    ASSERT_TRUE(release);
    EXPECT_EQ(release->state & 0xFF, c.state);
    EXPECT_TRUE(window_->wait_for(key_release(modifier_code)));
  }
  // A click carries the held modifiers too.
  post({key(224, true), input::event::Button{MouseButton::left, true},
        input::event::Button{MouseButton::left, false}, key(224, false)});
  auto click = window_->wait_for(button(Kind::button_press, Button1));
  ASSERT_TRUE(click);
  EXPECT_EQ(click->state & 0xFF, static_cast<unsigned>(ControlMask));
  auto state = devices();
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->keys_down.empty());
}

// Text types characters the layout has no key for through spare key codes, leaves held
// modifiers out of it, and gives the spare codes back once they are idle.
TEST_F(X11PosterTest, TextArrivesAsItsCharactersWhateverTheLayoutHas) {
  post({key(225, true), input::event::Text{"aé\tж😀Z"}, key(5, true), key(5, false),
        key(225, false)});
  const std::vector<char32_t> expected = {U'a', U'é', U'\t', U'ж', U'😀', U'Z', U'B'};
  for (char32_t c : expected) {
    auto press = window_->wait_for([](const WindowEvent& e) {
      return e.kind == Kind::key_press && e.keysym != XK_Shift_L;
    });
    ASSERT_TRUE(press) << "no key for U+" << std::hex << static_cast<std::uint32_t>(c);
    if (c == U'\t') {
      EXPECT_EQ(press->keysym, XK_Tab);
      continue;
    }
    EXPECT_EQ(xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(press->keysym)), c)
        << "keysym 0x" << std::hex << press->keysym;
    // The held Shift is released while the text is typed (but for the capital, which the
    // layout types with Shift) and pressed again for the key after it.
    EXPECT_EQ((press->state & ShiftMask) != 0, c == U'Z' || c == U'B');
  }
  EXPECT_EQ(poster_->spare_keys().bound_codes().size(), 3u);

  clock_.advance(SpareKeys::kRestoreAfter);
  post({input::event::Scroll{1, 0}});
  EXPECT_TRUE(poster_->spare_keys().bound_codes().empty());
}

TEST_F(X11PosterTest, ClicksDoubleClicksAndDragsAtThePointer) {
  place_pointer(300, 200);
  window_->clear();
  post({input::event::Button{MouseButton::left, true}, input::event::Button{MouseButton::left, false}});
  clock_.advance(200ms);
  post({input::event::Button{MouseButton::left, true}, input::event::Button{MouseButton::left, false}});
  for (int i = 0; i < 2; ++i) {
    auto down = window_->wait_for(button(Kind::button_press, Button1));
    ASSERT_TRUE(down);
    EXPECT_EQ(down->x, 300);
    EXPECT_EQ(down->y, 200);
    EXPECT_TRUE(window_->wait_for(button(Kind::button_release, Button1)));
  }
  post({input::event::Button{MouseButton::right, true}, input::event::Button{MouseButton::right, false},
        input::event::Button{MouseButton::middle, true},
        input::event::Button{MouseButton::middle, false}});
  EXPECT_TRUE(window_->wait_for(button(Kind::button_press, Button3)));
  EXPECT_TRUE(window_->wait_for(button(Kind::button_release, Button3)));
  EXPECT_TRUE(window_->wait_for(button(Kind::button_press, Button2)));
  EXPECT_TRUE(window_->wait_for(button(Kind::button_release, Button2)));

  // A drag: moves with the left button down arrive with Button1 held.
  clock_.advance(1s);
  post({input::event::Button{MouseButton::left, true}, input::event::Move{2, 0},
        input::event::Move{0, 2}, input::event::Button{MouseButton::left, false}});
  ASSERT_TRUE(window_->wait_for(button(Kind::button_press, Button1)));
  auto dragged = window_->wait_for([](const WindowEvent& e) {
    return e.kind == Kind::motion && e.x == 302 && e.y == 202;
  });
  ASSERT_TRUE(dragged);
  EXPECT_NE(dragged->state & Button1Mask, 0u);
  auto up = window_->wait_for(button(Kind::button_release, Button1));
  ASSERT_TRUE(up);
  EXPECT_EQ(up->x, 302);
  EXPECT_EQ(up->y, 202);
}

// A click goes to where the pointer is found; when the real mouse (here another client) moves
// on right after it, the next move starts from where the mouse went, not from the click.
TEST_F(X11PosterTest, AMoveRightAfterAClickStartsWhereThePointerWent) {
  place_pointer(300, 200);
  window_->clear();
  post({input::event::Button{MouseButton::left, true}, input::event::Button{MouseButton::left, false}});
  ASSERT_TRUE(window_->wait_for(button(Kind::button_release, Button1)));

  ASSERT_TRUE(pointer_moved_elsewhere(600, 500));
  post({input::event::Move{1, 0}});  // no time has passed since the click
  auto moved = window_->wait_for([](const WindowEvent& e) { return e.kind == Kind::motion; });
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->x, 601);
  EXPECT_EQ(moved->y, 500);
}

TEST_F(X11PosterTest, ScrollLinesAreWheelButtonsOnBothAxes) {
  post({input::event::Scroll{2, 0}, input::event::Scroll{-1, 0}, input::event::Scroll{0, 1},
        input::event::Scroll{0, -3}});
  // Up twice, down once, right once (the pan's sign), left three times.
  const unsigned expected[] = {4, 4, 5, 7, 6, 6, 6};
  for (unsigned b : expected) {
    EXPECT_TRUE(window_->wait_for(button(Kind::button_press, b))) << "button " << b;
    EXPECT_TRUE(window_->wait_for(button(Kind::button_release, b))) << "button " << b;
  }
}

TEST_F(X11PosterTest, ThePointerGoesWhereTheMoveComputesAndStaysOnTheScreen) {
  auto displays = poster_->active_displays(16);
  ASSERT_TRUE(displays);
  ASSERT_EQ(displays->size(), 1u);
  EXPECT_EQ(displays->front(), (DisplayBounds{0, 0, 1280, 800}));

  place_pointer(500, 400);
  // Speed 100: factor 3.5, so 350 points.
  post({input::event::Move{100, 0}});
  auto moved = window_->wait_for([](const WindowEvent& e) {
    return e.kind == Kind::motion && e.x == 850 && e.y == 400;
  });
  EXPECT_TRUE(moved);
  clock_.advance(1s);
  post({input::event::Move{100, 100}, input::event::Move{100, 100}});
  auto edge = window_->wait_for([](const WindowEvent& e) {
    return e.kind == Kind::motion && e.x == 1279 && e.y == 799;
  });
  EXPECT_TRUE(edge);
  auto state = devices();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->pointer_x, 1279);
  EXPECT_EQ(state->pointer_y, 799);
  EXPECT_EQ(poster_->cursor_position(), (Point{1279, 799}));
}

// Two monitors side by side, the right one primary: both are reported beside the screen's own,
// the primary first, and a move past the outer edge stops on a monitor the pointer was on.
TEST_F(X11PosterTest, TheDisplaysAreTheMonitorsTheServerReports) {
  Display* d = XOpenDisplay(display_.name().c_str());
  ASSERT_NE(d, nullptr);
  auto define = [&](const char* name, int x, bool primary) {
    XRRMonitorInfo* m = XRRAllocateMonitor(d, 0);
    m->name = XInternAtom(d, name, False);
    m->primary = primary ? True : False;
    m->x = x;
    m->y = 0;
    m->width = 640;
    m->height = 800;
    m->mwidth = 170;
    m->mheight = 210;
    XRRSetMonitor(d, DefaultRootWindow(d), m);
    XRRFreeMonitors(m);
  };
  define("LEFT", 0, false);
  define("RIGHT", 640, true);
  XSync(d, False);
  XCloseDisplay(d);

  auto displays = poster_->active_displays(16);
  ASSERT_TRUE(displays);
  ASSERT_EQ(displays->size(), 3u);
  EXPECT_EQ((*displays)[0], (DisplayBounds{640, 0, 640, 800}));
  EXPECT_NE(std::find(displays->begin(), displays->end(), DisplayBounds{0, 0, 640, 800}),
            displays->end());
  EXPECT_NE(std::find(displays->begin(), displays->end(), DisplayBounds{0, 0, 1280, 800}),
            displays->end());
  EXPECT_EQ(poster_->active_displays(1)->size(), 1u);

  place_pointer(100, 100);
  post({input::event::Move{-100, -100}});
  EXPECT_TRUE(window_->wait_for(
      [](const WindowEvent& e) { return e.kind == Kind::motion && e.x == 0 && e.y == 0; }));
}

// Another client switches the one output's mode (its own mode of w x h, made on first use).
void set_output_mode(const std::string& display_name, unsigned w, unsigned h) {
  Display* d = XOpenDisplay(display_name.c_str());
  ASSERT_NE(d, nullptr);
  XRRScreenResources* res = XRRGetScreenResources(d, DefaultRootWindow(d));
  ASSERT_NE(res, nullptr);
  ASSERT_GE(res->ncrtc, 1);
  RRMode mode = 0;
  for (int i = 0; i < res->nmode; ++i)
    if (res->modes[i].width == w && res->modes[i].height == h)
      mode = res->modes[i].id;
  if (mode == 0) {
    XRRModeInfo info{};
    std::string name = std::to_string(w) + "x" + std::to_string(h) + "-test";
    info.width = w;
    info.height = h;
    info.hTotal = w;
    info.vTotal = h;
    info.dotClock = 60ul * w * h;
    info.name = name.data();
    info.nameLength = static_cast<unsigned>(name.size());
    mode = XRRCreateMode(d, DefaultRootWindow(d), &info);
    XRRAddOutputMode(d, res->outputs[0], mode);
  }
  XRRCrtcInfo* crtc = XRRGetCrtcInfo(d, res, res->crtcs[0]);
  ASSERT_NE(crtc, nullptr);
  EXPECT_EQ(XRRSetCrtcConfig(d, res, res->crtcs[0], CurrentTime, 0, 0, mode, crtc->rotation,
                             crtc->outputs, crtc->noutput),
            Success);
  XSync(d, False);
  XRRFreeCrtcInfo(crtc);
  XRRFreeScreenResources(res);
  XCloseDisplay(d);
}

// The poster keeps the displays and the pointer between moves instead of asking the server
// each time; what changes elsewhere still reaches the moves: a new mode through RandR's events
// (while no time passes), the pointer moved by another client once the kept position is old.
TEST_F(X11PosterTest, MovesFollowDisplaysAndPointerChangedElsewhere) {
  auto displays_become = [&](const DisplayBounds& only) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    do {
      auto now = poster_->active_displays(16);
      if (now && now->size() == 1 && now->front() == only)
        return true;
      std::this_thread::yield();
    } while (std::chrono::steady_clock::now() < until);
    return false;
  };
  place_pointer(1000, 700);
  ASSERT_TRUE(displays_become(DisplayBounds{0, 0, 1280, 800}));
  set_output_mode(display_.name(), 1024, 768);
  ASSERT_TRUE(displays_become(DisplayBounds{0, 0, 1024, 768}));
  set_output_mode(display_.name(), 1280, 800);
  ASSERT_TRUE(displays_become(DisplayBounds{0, 0, 1280, 800}));
  // Speed 30: 100 points, past the edge of the smaller mode.
  post({input::event::Move{30, 0}});
  EXPECT_TRUE(window_->wait_for([](const WindowEvent& e) {
    return e.kind == Kind::motion && e.x == 1100 && e.y == 700;
  }));

  ASSERT_TRUE(pointer_moved_elsewhere(400, 300));
  clock_.advance(X11EventPoster::kFreshFor);
  post({input::event::Move{1, 0}});
  EXPECT_TRUE(window_->wait_for([](const WindowEvent& e) {
    return e.kind == Kind::motion && e.x == 401 && e.y == 300;
  }));
}

TEST_F(X11PosterTest, MediaKeysAreTheXf86Keys) {
  struct Case {
    std::uint16_t usage;
    KeySym symbol;
  };
  const Case cases[] = {{0xE9, XF86XK_AudioRaiseVolume}, {0xEA, XF86XK_AudioLowerVolume},
                        {0xE2, XF86XK_AudioMute},        {0xCD, XF86XK_AudioPlay},
                        {0xB5, XF86XK_AudioNext},        {0xB6, XF86XK_AudioPrev},
                        {0x6F, XF86XK_MonBrightnessUp},  {0x70, XF86XK_MonBrightnessDown}};
  for (const Case& c : cases) {
    post({input::event::Consumer{true, c.usage}, input::event::Consumer{false, c.usage}});
    auto press = window_->wait_for(any_key_press());
    ASSERT_TRUE(press);
    EXPECT_EQ(press->keysym, c.symbol) << "usage " << c.usage;
    EXPECT_TRUE(window_->wait_for(key_release(press->key_code)));
  }
}

// A media key the keymap lacks goes to a spare code, which keeps its symbol for the grace
// period after the key's release, not after its press: a client may read the release late.
TEST_F(X11PosterTest, AMediaKeyOnASpareCodeKeepsItsSymbolPastItsRelease) {
  Display* d = XOpenDisplay(display_.name().c_str());
  ASSERT_NE(d, nullptr);
  const KeyCode mute = XKeysymToKeycode(d, XF86XK_AudioMute);
  ASSERT_NE(mute, 0);
  KeySym none[1] = {NoSymbol};
  XChangeKeyboardMapping(d, mute, 1, none, 1);
  XSync(d, False);
  XCloseDisplay(d);
  ASSERT_TRUE(poster_->cursor_position());  // reads what the server sent: the new mapping

  post({input::event::Consumer{true, 0xE2}});
  auto press = window_->wait_for(any_key_press());
  ASSERT_TRUE(press);
  EXPECT_EQ(press->keysym, XF86XK_AudioMute);
  clock_.advance(3s);
  post({input::event::Consumer{false, 0xE2}});
  EXPECT_TRUE(window_->wait_for(key_release(press->key_code)));
  post({input::event::Scroll{1, 0}});
  EXPECT_EQ(poster_->spare_keys().bound_codes(), (std::vector<std::uint8_t>{static_cast<std::uint8_t>(press->key_code)}));
  clock_.advance(SpareKeys::kRestoreAfter);
  post({input::event::Scroll{1, 0}});
  EXPECT_TRUE(poster_->spare_keys().bound_codes().empty());
}

// What a session held when it ended is released: the input thread's release batch, and the
// poster's own release when it goes away.
TEST_F(X11PosterTest, AnEndedSessionLeavesNoKeyOrButtonHeld) {
  auto [tx, rx] = input::make_input_channel();
  input::InputWorker worker(input::InputThreadContext{
      std::move(rx), input::Injector(*poster_, clock_.source()), nullptr, nullptr, nullptr});
  auto counter = input::make_input_counter(7);
  auto send = [&](std::vector<std::uint8_t> report) {
    counter->in_flight.fetch_add(1);
    worker.handle(input::InputMessage{input::HidReport{std::move(report)}, counter});
  };
  send({1, 0x02, 0, 4, 0, 0, 0, 0, 0});  // Shift and A held
  send({2, 0x01, 0, 0, 0, 0});           // left button held
  ASSERT_TRUE(window_->wait_for(button(Kind::button_press, Button1)));
  auto held = devices();
  ASSERT_TRUE(held);
  EXPECT_EQ(held->keys_down, (std::vector<unsigned>{38, 50}));
  EXPECT_NE(held->pointer_mask & Button1Mask, 0u);
  EXPECT_NE(held->pointer_mask & ShiftMask, 0u);

  worker.handle(input::InputMessage{input::SessionClosed{7}, nullptr});
  ASSERT_TRUE(window_->wait_for(button(Kind::button_release, Button1)));
  auto released = devices();
  ASSERT_TRUE(released);
  EXPECT_TRUE(released->keys_down.empty());
  EXPECT_EQ(released->pointer_mask & (Button1Mask | ShiftMask), 0u);

  // A poster that ends while it holds a key and a button lets both go.
  post({key(225, true), input::event::Button{MouseButton::right, true}});
  ASSERT_TRUE(window_->wait_for(button(Kind::button_press, Button3)));
  injector_.reset();
  poster_.reset();
  ASSERT_TRUE(window_->wait_for(button(Kind::button_release, Button3)));
  auto after = devices();
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->keys_down.empty());
  EXPECT_EQ(after->pointer_mask & (Button3Mask | ShiftMask), 0u);
}

// The key codes with no symbol that are no modifier: what the poster can lend.
std::size_t spare_code_count(const std::string& display_name) {
  Display* d = XOpenDisplay(display_name.c_str());
  if (d == nullptr)
    return 0;
  int min_code = 0, max_code = 0, per_code = 0;
  XDisplayKeycodes(d, &min_code, &max_code);
  KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(min_code), max_code - min_code + 1,
                                     &per_code);
  XModifierKeymap* mods = XGetModifierMapping(d);
  std::size_t count = 0;
  for (int code = min_code; code <= max_code; ++code) {
    const KeySym* first = syms + static_cast<std::ptrdiff_t>(code - min_code) * per_code;
    const bool empty = std::all_of(first, first + per_code, [](KeySym s) { return s == NoSymbol; });
    const bool modifier = std::find(mods->modifiermap, mods->modifiermap + 8 * mods->max_keypermod,
                                    static_cast<KeyCode>(code)) != mods->modifiermap + 8 * mods->max_keypermod;
    count += empty && !modifier ? 1 : 0;
  }
  XFreeModifiermap(mods);
  XFree(syms);
  XCloseDisplay(d);
  return count;
}

// Text in a script the layout lacks, with more distinct characters than there are spare key
// codes, typed into a real toolkit's text view by the input thread: every character arrives as
// sent, in order, however late the view reads the keys.
struct ScriptCase {
  const char* name;
  const char* layout;
  const char* text;
  const char* foreign;  // the distinct characters the layout has no key for
  friend void PrintTo(const ScriptCase& c, std::ostream* out) { *out << c.name; }
};

class X11TextTest : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(X11TextTest, TextOutsideTheLayoutArrivesExactly) {
  VirtualDisplay display;
  ASSERT_TRUE(display.ok()) << display.error();
  ASSERT_EQ(display.run({"setxkbmap", GetParam().layout}), 0);
  ov::testing::TextViewWindow view(display.name());
  ASSERT_TRUE(view.ok()) << view.error();
  const std::size_t foreign = decode_utf8(GetParam().foreign).size();
  ASSERT_GT(foreign, spare_code_count(display.name()));

  auto connection = Connection::open(display.name());
  ASSERT_TRUE(connection) << connection.error().text;
  X11EventPoster poster(std::move(connection).value());
  auto [tx, rx] = input::make_input_channel();
  std::thread thread = input::start_input_thread(input::InputThreadContext{
      std::move(rx), input::Injector(poster, input::steady_clock_source()), nullptr, nullptr,
      nullptr});
  const std::string text = GetParam().text;
  auto phone = input::make_input_counter(1);
  EXPECT_EQ(tx.send_session_input(phone, input::Text{text}), input::SendResult::sent);
  EXPECT_TRUE(view.wait_for_text(text)) << "arrived: " << view.text();
  { auto gone = std::move(tx); }
  thread.join();
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, X11TextTest,
    ::testing::Values(
        ScriptCase{"RussianIntoUs", "us",
                   "Съешь же ещё этих мягких французских булок, да выпей же чаю. "
                   "Широкая электрификация южных губерний даст мощный толчок подъёму сельского "
                   "хозяйства.",
                   "СъешьжщёэтихмягкфранцузсблодвыпйчюШ"},
        ScriptCase{"LatinIntoRu", "ru",
                   "abcdefghijklmnopqrstuvwxyz, the quick brown fox jumps over the lazy dog",
                   "abcdefghijklmnopqrstuvwxyz"},
        ScriptCase{"ChineseIntoUs", "us", "天地玄黄宇宙洪荒日月盈昃辰宿列张寒来暑往秋收冬藏。天地玄黄，宇宙洪荒。",
                   "天地玄黄宇宙洪荒日月盈昃辰宿列张寒来暑往秋收冬藏。，"},
        ScriptCase{"JapaneseIntoUs", "us",
                   "いろはにほへとちりぬるをわかよたれそつねならむ うゐのおくやま けふこえて",
                   "いろはにほへとちりぬるをわかよたれそつねならむうゐのおくやまけふこえて"},
        ScriptCase{"GreekIntoUs", "us", "Ξεσκεπάζω την ψυχοφθόρα βδελυγμία. Γαζέες καὶ μυρτιὲς",
                   "ΞεσκπάζωτηνψυχοφθόραβδλγμίΓέςὶιὲ"}),
    [](const ::testing::TestParamInfo<ScriptCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace ov::x11
