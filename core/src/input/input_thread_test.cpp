#include "input/input_thread.h"

#include <sstream>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "input/layouts.h"
#include "input/test_support.h"
#include "ports/forwarding_event_poster.h"
#include "ports/recording_event_poster.h"

namespace ov::input {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;

class FakeShell final : public InputShell {
 public:
  std::optional<AppInputFlags> app_flags() override {
    if (!app_exists)
      return std::nullopt;
    return AppInputFlags{&input_monitor, &pad_dropped};
  }
  void emit_changed() override { ++changed; }
  void emit_input(const std::string& payload) override { inputs.push_back(payload); }

  bool app_exists = true;
  std::atomic<bool> input_monitor{false};
  std::atomic<bool> pad_dropped{false};
  int changed = 0;
  std::vector<std::string> inputs;
};

class InputThreadTest : public ::testing::Test {
 protected:
  InputThreadTest() {
    // The tests hand messages to the worker one at a time; the channel stays unused.
    auto [tx, rx] = make_input_channel();
    sender_ = std::make_unique<InputSender>(std::move(tx));
    worker_ = std::make_unique<InputWorker>(
        InputThreadContext{std::move(rx), Injector(poster_, clock_.source()), &shell_,
                           [this] { return allowed_; }, &diagnostics_});
  }

  void handle(InputMessage m) { worker_->handle(std::move(m)); }
  void handle_session(const std::shared_ptr<InputCounter>& c, InputAction action) {
    c->in_flight.fetch_add(1);
    handle(InputMessage{std::move(action), c});
  }
  void close(std::uint64_t id) { handle(InputMessage{SessionClosed{id}, nullptr}); }

  std::vector<PostedEvent> take() {
    auto out = poster_.posted();
    poster_.clear_posted();
    return out;
  }

  FakeClock clock_;
  RecordingEventPoster poster_;
  FakeShell shell_;
  bool allowed_ = true;
  std::ostringstream diagnostics_;
  std::unique_ptr<InputSender> sender_;
  std::unique_ptr<InputWorker> worker_;
};

HidReport keyboard(std::uint8_t modifiers, std::uint8_t key) {
  return HidReport{{1, modifiers, 0, key, 0, 0, 0, 0, 0}};
}
HidReport mouse(std::uint8_t buttons, std::uint8_t dx = 0) {
  return HidReport{{2, buttons, dx, 0, 0, 0}};
}
HidReport consumer(std::uint16_t usage) {
  return HidReport{{3, static_cast<std::uint8_t>(usage), static_cast<std::uint8_t>(usage >> 8)}};
}
HidReport pad(std::uint8_t low_buttons, std::uint8_t lx = 128) {
  return HidReport{{4, lx, 128, 128, 128, 0, 0, 8, low_buttons, 0}};
}
MotionSample sample(std::uint64_t seq, std::int8_t dx = 1) {
  return MotionSample{seq, {0, static_cast<std::uint8_t>(dx), 0, 0, 0}};
}

TEST_F(InputThreadTest, InFlightFallsOnTakeAndInputOfAClosedSessionIsDropped) {
  auto c = make_input_counter(3);
  c->in_flight = 2;
  c->input_active = false;
  handle(InputMessage{keyboard(0, 4), c});
  EXPECT_EQ(c->in_flight.load(), 1u);
  bool called = false;
  handle(InputMessage{SelectLayout{[&](std::string_view) { return called = true; }, "en"}, c});
  EXPECT_EQ(c->in_flight.load(), 0u);
  EXPECT_FALSE(called);
  EXPECT_TRUE(take().empty());
  EXPECT_TRUE(worker_->hid_table().empty());
  close(3);  // the close that follows finds nothing held
  EXPECT_TRUE(take().empty());
}

TEST_F(InputThreadTest, ClosingASessionReleasesKeysThenModifiersThenButtonsThenMedia) {
  auto c = make_input_counter(5);
  handle_session(c, keyboard(0x02, 4));  // Shift + A
  handle_session(c, mouse(0x05));        // left and middle
  handle_session(c, consumer(0xE9));
  handle_session(c, pad(0x01));
  take();
  shell_.input_monitor = true;
  close(5);
  auto events = take();
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].type, event_type::kKeyUp);
  EXPECT_EQ(events[0].key_code, 0);
  EXPECT_EQ(events[0].flags, 0x20102u);
  EXPECT_EQ(events[1].type, event_type::kFlagsChanged);
  EXPECT_EQ(events[1].key_code, 56);
  EXPECT_EQ(events[1].flags, 0x100u);
  EXPECT_EQ(events[2].type, event_type::kLeftMouseUp);
  EXPECT_EQ(events[3].type, event_type::kOtherMouseUp);
  ASSERT_TRUE(events[4].media);
  EXPECT_EQ(events[4].media->data1, 0xB00);  // volume up (key type 0), released
  EXPECT_TRUE(worker_->hid_table().empty());
  ASSERT_EQ(shell_.inputs.size(), 1u);
  EXPECT_EQ(shell_.inputs[0], R"([["gamepad","disconnected"]])");
}

TEST_F(InputThreadTest, ASessionThatSentNoReportProducesNothingAtClose) {
  auto c = make_input_counter(8);
  handle_session(c, Text{"hi"});
  take();
  close(8);
  EXPECT_TRUE(take().empty());
}

TEST_F(InputThreadTest, MotionSamplesActOnceWhicheverPathBringsThemFirst) {
  auto c = make_input_counter(2);
  for (std::uint64_t seq : {5, 5, 4, 6})
    handle_session(c, Motion{true, {sample(seq)}});
  handle_session(c, Motion{false, {sample(7), sample(8)}});
  handle_session(c, Motion{true, {sample(8)}});
  const MotionState& m = worker_->motion_table().at(2);
  EXPECT_EQ(m.last_seq, 8u);
  EXPECT_EQ(m.applied_tcp, 2u);
  EXPECT_EQ(m.applied_udp, 2u);
  EXPECT_EQ(m.stale_copies, 3u);
  EXPECT_EQ(take().size(), 4u);
}

TEST_F(InputThreadTest, MotionSamplesShareTheSessionsButtonState) {
  auto c = make_input_counter(2);
  handle_session(c, mouse(0x01));
  handle_session(c, Motion{false, {MotionSample{1, {0x01, 2, 0, 0, 0}}}});
  auto events = take();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].type, event_type::kLeftMouseDragged);
  close(2);
  EXPECT_EQ(take().at(0).type, event_type::kLeftMouseUp);
}

TEST_F(InputThreadTest, MotionLinesEveryFiveSecondsAndAtClose) {
  auto c = make_input_counter(42);
  handle_session(c, Motion{false, {sample(1)}});
  clock_.advance(4999ms);
  handle_session(c, Motion{true, {sample(1)}});
  EXPECT_EQ(diagnostics_.str(), "");
  clock_.advance(1ms);
  handle_session(c, Motion{true, {sample(2)}});
  EXPECT_EQ(diagnostics_.str(),
            "[link-motion] session=42 applied_udp=1 applied_tcp=1 stale_copies=1\n");
  diagnostics_.str("");
  clock_.advance(3s);
  handle_session(c, Motion{true, {sample(2)}});  // no sample applied, still checked
  EXPECT_EQ(diagnostics_.str(), "");
  clock_.advance(2s);
  handle_session(c, Motion{true, {sample(2)}});
  EXPECT_EQ(diagnostics_.str(),
            "[link-motion] session=42 applied_udp=1 applied_tcp=1 stale_copies=3\n");
  diagnostics_.str("");
  close(42);
  EXPECT_EQ(diagnostics_.str(),
            "[link-motion] session=42 applied_udp=1 applied_tcp=1 stale_copies=3\n");
  EXPECT_TRUE(worker_->motion_table().empty());
}

TEST_F(InputThreadTest, TheMonitorShowsPressesAndAtMostOneMovePer150ms) {
  shell_.input_monitor = true;
  auto c = make_input_counter(1);
  handle_session(c, keyboard(0x02, 4));
  handle_session(c, keyboard(0, 0));
  handle_session(c, mouse(0, 1));
  clock_.advance(100ms);
  handle_session(c, mouse(0, 1));
  clock_.advance(50ms);
  handle_session(c, mouse(0x02, 1));
  handle_session(c, mouse(0x00));
  handle_session(c, consumer(0xCD));
  handle_session(c, consumer(0));
  EXPECT_EQ(shell_.inputs, (std::vector<std::string>{
                               R"([["keyboard","Shift"],["keyboard","A"]])",
                               R"([["mouse","move"]])",
                               R"([["mouse","move"],["mouse","right click"]])",
                               R"([["media","play/pause"]])",
                           }));
}

TEST_F(InputThreadTest, TheMonitorStaysQuietWithoutPermissionOrAppButInputIsPosted) {
  shell_.input_monitor = true;
  allowed_ = false;
  auto c = make_input_counter(1);
  handle_session(c, keyboard(0, 4));
  allowed_ = true;
  shell_.app_exists = false;
  handle_session(c, keyboard(0, 5));
  shell_.app_exists = true;
  shell_.input_monitor = false;
  handle_session(c, keyboard(0, 6));
  EXPECT_TRUE(shell_.inputs.empty());
  EXPECT_EQ(take().size(), 5u);  // three presses, two releases
}

TEST_F(InputThreadTest, TypedTextIsShownEscapedAndCut) {
  shell_.input_monitor = true;
  auto c = make_input_counter(1);
  const std::string text = "\"</script><b>\\" + std::string(100, 'z');
  handle_session(c, Text{text});
  ASSERT_EQ(shell_.inputs.size(), 1u);
  auto payload = nlohmann::json::parse(shell_.inputs[0]);
  EXPECT_EQ(payload, nlohmann::json::array({nlohmann::json::array({"text", text.substr(0, 40)})}));
}

// A poster whose layout types only some characters: what it could not type is kept for the
// session (which tells the phone) and shown in the input test, never dropped without a word.
class ShortOfKeysPoster final : public ForwardingEventPoster {
 public:
  ShortOfKeysPoster() : ForwardingEventPoster(inner) {}
  void post(SystemEvent& e) override {
    inner.post(e);
    ++posts;
    if (posts == 1)
      shortfall = TextShortfall{"€", "ö"};
  }
  TextShortfall take_text_shortfall() override { return std::exchange(shortfall, {}); }

  RecordingEventPoster inner;
  TextShortfall shortfall;
  int posts = 0;
};

TEST(InputThread, WhatATextCouldNotTypeIsKeptForThePhoneAndShownInTheInputTest) {
  auto [tx, rx] = make_input_channel();
  FakeClock clock;
  ShortOfKeysPoster poster;
  FakeShell shell;
  shell.input_monitor = true;
  std::ostringstream diagnostics;
  InputWorker worker(InputThreadContext{std::move(rx), Injector(poster, clock.source()), &shell,
                                        [] { return true; }, &diagnostics});
  auto c = make_input_counter(1);
  c->in_flight = 2;
  worker.handle(InputMessage{Text{"aö€"}, c});
  worker.handle(InputMessage{Text{"b"}, c});  // typed whole: nothing more to say
  {
    std::lock_guard lock(c->shortfall_mutex);
    EXPECT_EQ(c->typed_by_code, "€");
    EXPECT_EQ(c->not_typed, "ö");
  }
  ASSERT_EQ(shell.inputs.size(), 3u);
  EXPECT_EQ(nlohmann::json::parse(shell.inputs[1]),
            nlohmann::json::parse(R"([["by_code","€"],["untyped","ö"]])"));

  // With the input test off the session still hears of it.
  shell.input_monitor = false;
  poster.posts = 0;
  c->in_flight = 1;
  worker.handle(InputMessage{Text{"ö"}, c});
  EXPECT_EQ(shell.inputs.size(), 3u);
  std::lock_guard lock(c->shortfall_mutex);
  EXPECT_EQ(c->not_typed, "öö");
}

TEST_F(InputThreadTest, TheFirstPressedGamepadButtonFlagsTheDroppedPadOnce) {
  auto c = make_input_counter(1);
  handle_session(c, pad(0));  // centred, nothing pressed
  EXPECT_FALSE(shell_.pad_dropped.load());
  handle_session(c, pad(0x01));
  EXPECT_TRUE(shell_.pad_dropped.load());
  EXPECT_EQ(shell_.changed, 1);
  handle_session(c, pad(0x02));
  handle_session(c, pad(0x00, 255));
  EXPECT_EQ(shell_.changed, 1);
  EXPECT_TRUE(take().empty());
}

TEST_F(InputThreadTest, LayoutChoicesRunOnTheInputThreadInOrder) {
  auto c = make_input_counter(1);
  std::vector<std::string> seen;
  auto hook = [&](std::string_view code) {
    seen.emplace_back(code);
    return false;
  };
  handle_session(c, SelectLayout{hook, "ru"});
  handle_session(c, keyboard(0, 4));
  handle_session(c, SelectLayout{hook, "en"});
  EXPECT_EQ(seen, (std::vector<std::string>{"ru", "en"}));
}

TEST(InputThread, AFlushIsAnsweredAfterEarlierInputWasPostedAndAClosedChannelEndsTheThread) {
  RecordingEventPoster poster;
  std::ostringstream json_lines;
  auto [tx, rx] = make_input_channel();
  std::thread thread = start_recording_input_thread(std::move(rx), poster, &json_lines);

  auto c = make_input_counter(1);
  ASSERT_EQ(tx.send_session_input(c, Text{std::string(60, 'q')}), SendResult::sent);
  ASSERT_EQ(tx.send_session_input(c, keyboard(0x02, 0)), SendResult::sent);
  ASSERT_TRUE(tx.send_session_closed(1));
  auto [reply, answer] = make_oneshot<Unit>();
  ASSERT_TRUE(tx.send_flush(std::move(reply)));
  ASSERT_TRUE(answer.wait_for(10s));
  auto posted = poster.posted();
  ASSERT_EQ(posted.size(), 8u);  // three chunks, Shift down, Shift up
  EXPECT_EQ(posted.back().type, event_type::kFlagsChanged);
  EXPECT_EQ(posted.back().flags, 0x100u);
  EXPECT_EQ(c->in_flight.load(), 0u);

  { auto gone = std::move(tx); }
  thread.join();
  poster.write_json_lines(nullptr);
  std::istringstream lines(json_lines.str());
  std::string line;
  std::vector<nlohmann::json> printed;
  while (std::getline(lines, line))
    printed.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(printed.size(), 8u);
  EXPECT_EQ(printed[0]["posted"]["text"], std::string(20, 'q'));
  EXPECT_EQ(printed[6]["posted"]["key_code"], 56);
  EXPECT_EQ(printed[6]["posted"]["fields"]["42"], kPostedEventTag);
}

// Has no room for text until the test opens it; until then it asks to be asked again shortly.
class GatedPoster final : public testing::ForwardingPoster {
 public:
  using ForwardingPoster::ForwardingPoster;
  TextRoom text_room(std::u16string_view text) override {
    if (!open.load())
      return TextRoom{0, std::chrono::steady_clock::now() + 5ms};
    return TextRoom{text.size(), std::nullopt};
  }
  std::atomic<bool> open{false};
};

class ParkedTextTest : public ::testing::Test {
 protected:
  ParkedTextTest() {
    auto [tx, rx] = make_input_channel();
    tx_ = std::make_unique<InputSender>(std::move(tx));
    thread_ = start_input_thread(InputThreadContext{
        std::move(rx), Injector(poster_, steady_clock_source()), nullptr, nullptr, nullptr});
  }
  ~ParkedTextTest() override {
    poster_.open = true;
    tx_.reset();
    thread_.join();
  }
  void send(const std::shared_ptr<InputCounter>& c, InputAction action) {
    ASSERT_EQ(tx_->send_session_input(c, std::move(action)), SendResult::sent);
  }
  bool flushed() {
    auto [reply, answer] = make_oneshot<Unit>();
    return tx_->send_flush(std::move(reply)) && static_cast<bool>(answer.wait_for(10s));
  }
  // Waits until `count` events were posted; false after a limit far above any machine's need.
  bool posted_at_least(std::size_t count) {
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (recorder_.posted().size() < count) {
      if (std::chrono::steady_clock::now() > limit)
        return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  std::vector<std::string> posted() {
    std::vector<std::string> out;
    for (const PostedEvent& e : recorder_.posted())
      out.push_back((e.type == event_type::kKeyDown ? "down " : e.type == event_type::kKeyUp ? "up " : "flags ") +
                    (e.text ? e.text_utf8() : std::to_string(e.key_code)));
    return out;
  }

  RecordingEventPoster recorder_;
  GatedPoster poster_{recorder_};
  std::unique_ptr<InputSender> tx_;
  std::thread thread_;
};

// A text that waits for the poster's room holds up neither the other phones' input nor the
// thread: only its own phone's later input waits behind it, and comes after it in order.
TEST_F(ParkedTextTest, ATextWaitingForRoomHoldsUpOnlyItsOwnPhone) {
  auto typist = make_input_counter(1), other = make_input_counter(2);
  send(typist, Text{"ab"});
  send(typist, keyboard(0, 4));
  send(other, keyboard(0, 5));
  send(other, keyboard(0, 0));
  ASSERT_TRUE(posted_at_least(2)) << "the other phone's keys waited for the text";
  EXPECT_EQ(posted(), (std::vector<std::string>{"down 11", "up 11"}));

  poster_.open = true;
  ASSERT_TRUE(flushed());
  EXPECT_EQ(posted(), (std::vector<std::string>{"down 11", "up 11", "down ab", "up ab", "down 0"}));
  EXPECT_EQ(typist->in_flight.load(), 0u);
}

// A phone that closes while its text waits loses the rest of it at once: what it queued since
// is dropped, what it held is released, and a flush is answered without the text.
TEST_F(ParkedTextTest, AClosedPhonesWaitingTextEndsAtOnce) {
  auto typist = make_input_counter(1);
  send(typist, keyboard(0x02, 4));
  send(typist, Text{"ab"});
  send(typist, keyboard(0, 5));
  ASSERT_TRUE(posted_at_least(2));
  typist->input_active = false;
  ASSERT_TRUE(tx_->send_session_closed(1));
  ASSERT_TRUE(flushed());
  EXPECT_EQ(posted(),
            (std::vector<std::string>{"flags 56", "down 0", "up 0", "flags 56"}));
  EXPECT_EQ(typist->in_flight.load(), 0u);
}

// A phone's layout choice is handed to the main thread: while the main thread is held, the
// input thread goes on with every phone's input in the layout in force, and a phone that keeps
// choosing never backs up another phone's typing.
TEST(InputThread, LayoutChoicesNeverHoldAnotherPhonesInputBehindABusyMainThread) {
  MemoryInputSources sources({InputSource{"us", kKeyboardInputSourceCategory, true, {"en"}},
                              InputSource{"ru", kKeyboardInputSourceCategory, true, {"ru"}}},
                             0);
  MainQueue main;  // this thread; it runs nothing until the end
  KeyboardLayouts layouts(sources, main);
  SelectLayoutHook hook = [&](std::string_view code) { return layouts.select_layout(code); };

  RecordingEventPoster poster;
  auto [tx, rx] = make_input_channel();
  std::thread thread = start_recording_input_thread(std::move(rx), poster, nullptr);
  auto flushed = [&tx = tx] {
    auto [reply, answer] = make_oneshot<Unit>();
    return tx.send_flush(std::move(reply)) && static_cast<bool>(answer.wait_for(10s));
  };

  auto chooser = make_input_counter(1), typist = make_input_counter(2);
  ASSERT_EQ(tx.send_session_input(chooser, SelectLayout{hook, "ru"}), SendResult::sent);
  ASSERT_EQ(tx.send_session_input(typist, keyboard(0, 4)), SendResult::sent);
  ASSERT_EQ(tx.send_session_input(typist, keyboard(0, 0)), SendResult::sent);
  ASSERT_TRUE(flushed()) << "the input thread waits for the main thread";
  EXPECT_EQ(poster.posted().size(), 2u);

  // More choices than a session may have in flight, each between two texts of the other phone.
  for (std::uint64_t round = 0; round < 2 * kSessionInputLimit; ++round) {
    ASSERT_EQ(tx.send_session_input(chooser, SelectLayout{hook, round % 2 ? "ru" : "en"}),
              SendResult::sent);
    ASSERT_EQ(tx.send_session_input(typist, Text{"x"}), SendResult::sent) << round;
    if (round % 16 == 15) {
      ASSERT_TRUE(flushed()) << round;  // at most 16 texts queued: no phone could be too fast
    }
  }
  EXPECT_EQ(poster.posted().size(), 2 + 4 * kSessionInputLimit);
  EXPECT_EQ(typist->in_flight.load(), 0u);
  EXPECT_TRUE(sources.selections().empty());  // nothing switched behind the main thread's back

  main.run_pending();
  EXPECT_EQ(sources.selections().size(), 1u);
  EXPECT_EQ(layouts.current_layout(), "ru");

  { auto gone = std::move(tx); }
  thread.join();
}

}  // namespace
}  // namespace ov::input
