// Sessions end to end: a real listener on loopback, real TLS, the phone simulator as the phone
// and the input channel's receiving end as the oracle (it is never drained on its own, so the
// in-flight limit shows).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "common/hex.h"
#include "crypto/random.h"
#include "input/input_channel.h"
#include "server/listener.h"
#include "server/pairing_ops.h"
#include "server/preset_services.h"
#include "server/server.h"
#include "server/session_registry.h"
#include "server/test_server.h"
#include "server/update_hold.h"
#include "simulator/phone_sim.h"
#include "store/key_sealer.h"

namespace ov {
namespace {

using namespace std::chrono_literals;

// A stream whose text may be written on the runtime's thread and read on the test's.
class SharedText : public std::streambuf {
 public:
  // Returns a copy made under the lock, so the caller can go on reading it while the runtime's
  // thread appends more.
  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 protected:
  // No put area is ever set, so the stream hands its characters here one at a time and the lock is
  // taken for each. The return value goes through not_eof because returning eof would tell the
  // ostream that the write failed and set its bad bit, even when the call itself carried no
  // character.
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      std::lock_guard lock(mutex_);
      text_ += traits_type::to_char_type(c);
    }
    return traits_type::not_eof(c);
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

// What the current_layout hook answers. A test changes `current` on its own thread while the
// server calls the hook on another, so both sides hold `mutex` around it.
struct Layouts {
  std::mutex mutex;
  std::string current = "en";
};

// Fixture for one server with one saved phone. SetUp stores the phone on disk, starts the server
// on loopback and keeps the receiving ends of the input channel and of the event broadcast. A test
// then calls connect() to play the phone, and checks three outlets: frames on the connection,
// messages from next_input() and events from next() or drain(). Both queues are consumed by
// reading, so the order of these calls within a test matters.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random suffix, 6 bytes written as hex, keeps test processes running at the same time out
    // of each other's folder, which TearDown deletes whole.
    folder_ =
        std::filesystem::temp_directory_path() / ("ov-session-e2e-" + to_hex(random_vector(6)));
    std::filesystem::create_directories(folder_);
    phone_ = sim::SimPhone::random("Pixel 9");
    // connect() presents this one token for whichever phone it is given, so a test that adds a
    // second phone must save it with the same token.
    token_ = to_hex(random_vector(32));
    // The name "Old BT" and the small numbers are baselines: later tests check that a blank
    // Bluetooth name leaves "Old BT" in place and that a session moves last_seen up to the
    // present.
    Phone saved{phone_.id, phone_.name, phone_.model, token_, 100, 200, "Old BT", {}, false};
    PhoneStore store(folder_, std::make_unique<FixedKeySealer>(random_vector(32)), {saved});
    ASSERT_TRUE(store.save_phones());

    ServerOptions options;
    options.bind_address = asio::ip::make_address("127.0.0.1");
    // The virtual call works here because SetUp runs after construction. From the fixture's
    // constructor it would reach the base version and ShortLivenessTest would get 4 seconds.
    options.session_liveness = liveness();
    options.diagnostics = &diagnostics_;
    // The server calls this from its own threads while a test flips the flag, hence the atomic.
    options.input_allowed = [this] { return input_allowed_.load(); };
    ServerConfig config;
    config.name = "Test Desk";
    config.bt_name = "Desk BT";
    config.model = "Mac14,2";
    // Port 0 lets the system pick a free port, so runs do not collide. The tests take the real UDP
    // port from the server or from the motion key.
    config.tcp_port = 0;
    config.udp_port = 0;
    PlatformHooks hooks;
    hooks.current_layout = [this] {
      std::lock_guard lock(layouts_.mutex);
      return std::optional<std::string>(layouts_.current);
    };
    hooks.list_layouts = [] { return std::vector<std::string>{"en", "de"}; };
    hooks.select_layout = [](std::string_view) { return true; };
    hooks.gamepad_available = [] { return false; };
    // Asked for on the link's thread just before each welcome is written.
    hooks.bt_controller_address = [this] {
      // The function is read without a lock, so a test has to set it before it opens the
      // connection. Left empty, it is skipped.
      if (before_welcome_)
        before_welcome_();
      return std::optional<std::string>("A1B2C3D4E5F6");
    };
    config.hooks = hooks;
    // The server gets the sending end only. The test keeps the receiving end in `input_.second`
    // and so takes the place of the input thread.
    auto created = new_server(std::move(config), std::move(store), input_.first, options);
    ASSERT_TRUE(created) << created.error().text;
    server_ = created.value();
    // Subscribing before the server starts means that no event of a session can be published
    // before there is a receiver for it.
    events_ = server_->subscribe_events();
    ASSERT_TRUE(running_.start(server_));
  }

  // The server is stopped first, so that nothing still uses the store's folder when it is removed.
  void TearDown() override {
    running_.stop();
    std::filesystem::remove_all(folder_);
  }

  // The silence after which a session times out. The value equals the default in ServerOptions,
  // which the pairing test checks; a derived fixture overrides it to reach the timeout sooner.
  virtual std::chrono::milliseconds liveness() const { return 4000ms; }

  struct Connected {
    std::unique_ptr<sim::Connection> conn;
    sim::SessionStart start;
  };

  std::unique_ptr<sim::Connection> open(const std::string& local = "127.0.0.1") {
    auto conn = sim::Connection::open(testing::connect_options(*server_, local));
    EXPECT_TRUE(conn) << (conn ? "" : conn.error().text);
    return conn ? std::move(conn).value() : nullptr;
  }

  // A saved phone's connection through to its greeting.
  std::optional<Connected> connect(const sim::SimPhone& phone,
                                   const std::string& local = "127.0.0.1") {
    auto conn = open(local);
    if (!conn)
      return std::nullopt;
    auto known = sim::connect_known(*conn, phone, token_, false, 3000ms);
    EXPECT_TRUE(known.accepted) << known.refusal.dump() << known.error;
    if (!known.accepted)
      return std::nullopt;
    // Learning that the phone was accepted can already take the first session frame off the
    // stream. It is handed on here, since read_session_start could not read it a second time.
    auto start = sim::read_session_start(*conn, phone.motion, known.first_session_frame);
    EXPECT_TRUE(start) << (start ? "" : start.error().text);
    if (!start)
      return std::nullopt;
    return Connected{std::move(conn), std::move(start).value()};
  }

  std::optional<Connected> connect() { return connect(phone_); }

  // The refusal a saved phone's session start answers with.
  nlohmann::json refused_start(const sim::SimPhone& phone) {
    auto conn = open();
    auto known = sim::connect_known(*conn, phone, token_, false, 3000ms);
    // A refusal can arrive in two places: as the first session frame, where type 6 carries the
    // error object, or during the handshake, where connect_known has put it in `refusal`.
    if (known.first_session_frame && known.first_session_frame->type == 6)
      return known.first_session_frame->json();
    return known.refusal;
  }

  // Waits until every frame sent before it has been handled.
  void sync(sim::Connection& conn) {
    // The counter gives successive pings different tags, 5a 01, then 5a 02 and so on, so a late
    // answer to an earlier ping fails the comparison instead of passing for this one. It wraps
    // after 256 calls, which does no harm as only neighbouring pings must differ. A failed ASSERT
    // in here leaves this helper, not the test that called it.
    static std::uint8_t n = 0;
    std::vector<std::uint8_t> tag{0x5a, ++n};
    ASSERT_TRUE(sim::send_ping(conn, tag));
    auto pong = sim::read_until(conn, 33);
    ASSERT_TRUE(pong) << pong.error().text;
    ASSERT_EQ(pong->payload, tag);
  }

  // Polls every 5 ms and looks at the channel before the clock, so a message already queued is
  // returned even with a limit of zero.
  std::optional<input::InputMessage> next_input(std::chrono::milliseconds limit = 2000ms) {
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto message = input_.second.try_receive()) {
        // Taking a message off the channel has to give its place back by hand, because the input
        // thread that would do so is not running. Without this the session's in-flight count would
        // only grow towards the limit that ends it with input_busy. Messages that belong to no
        // session count have a null counter.
        if (message->counter)
          --message->counter->in_flight;
        return message;
      }
      if (std::chrono::steady_clock::now() >= until)
        return std::nullopt;
      std::this_thread::sleep_for(5ms);
    }
  }

  // The next input message that is not SessionClosed.
  std::optional<input::InputMessage> next_session_input(std::chrono::milliseconds limit = 2000ms) {
    // The limit starts again after each SessionClosed that is skipped, so the whole wait can be
    // longer than `limit`.
    for (;;) {
      auto message = next_input(limit);
      if (!message || !std::holds_alternative<input::SessionClosed>(message->action))
        return message;
    }
  }

  template <class E>
  std::optional<E> next(std::chrono::milliseconds limit = 6s) {
    // The deadline is fixed once, so unrelated events do not prolong the wait. Events of other
    // types are thrown away on the way: waiting for SessionEnded also consumes a SessionStarted
    // queued before it. Two calls in a row therefore also check the order of the two events. The
    // default of 6 seconds leaves room for the 4-second liveness to run out.
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      auto event = events_.wait_until(until);
      if (!event)
        continue;
      if (auto* e = std::get_if<E>(&*event))
        return *e;
    }
    return std::nullopt;
  }

  std::vector<ServerEvent> drain(std::chrono::milliseconds quiet = 100ms) {
    // Collects until nothing has arrived for `quiet`. The wait starts again with each event, and
    // the call takes at least that long even when the queue is empty.
    std::vector<ServerEvent> out;
    while (auto event = events_.wait_for(quiet))
      out.push_back(*event);
    return out;
  }

  Phone saved() {
    // Asks the server for its list again on each call, so the result is a snapshot that later
    // changes do not touch. If the phone is gone the test is marked failed and goes on with an
    // empty Phone.
    auto phones = saved_phones(*server_);
    auto phone = find_phone(phones, phone_.id);
    EXPECT_TRUE(phone);
    return phone.value_or(Phone{});
  }

  std::filesystem::path folder_;
  sim::SimPhone phone_;
  std::string token_;
  Layouts layouts_;
  std::atomic<bool> input_allowed_{true};
  SharedText diagnostics_text_;
  std::ostream diagnostics_{&diagnostics_text_};
  // The receiving end is read by next_input() alone. A test that does not call it leaves messages
  // in flight, which is how the input_busy test fills the limit.
  std::pair<input::InputSender, input::InputReceiver> input_ = input::make_input_channel();
  std::shared_ptr<Server> server_;
  // A placeholder until SetUp subscribes, since the server it listens to does not exist yet when
  // the fixture is constructed.
  BroadcastReceiver<ServerEvent> events_ = BroadcastReceiver<ServerEvent>();
  std::function<void()> before_welcome_;
  // Declared last so that it is destroyed first, before the server, the streams and the flags that
  // the hooks reach through `this`.
  testing::RunningServer running_;
};

std::vector<std::string> keys_in_order(const std::string& text) {
  std::vector<std::string> keys;
  // ordered_json keeps the keys in the order of the text. The plain json type sorts them by name,
  // which would make the comparison blind to the order on the wire.
  const auto parsed = nlohmann::ordered_json::parse(text);
  for (const auto& item : parsed.items())
    keys.push_back(item.key());
  return keys;
}

TEST_F(SessionTest, WelcomeAndMotionKeyCarryTheirKeysInOrder) {
  phone_.motion = true;
  auto session = connect();
  ASSERT_TRUE(session);
  const auto& welcome = session->start.welcome;
  EXPECT_EQ(keys_in_order(session->start.welcome_text),
            (std::vector<std::string>{"bt", "bt_name", "caps", "host", "model", "name", "os",
                                      "version"}));
  EXPECT_EQ(session->start.welcome_text, welcome.dump());  // compact
  EXPECT_EQ(welcome["bt"], "A1B2C3D4E5F6");
  EXPECT_EQ(welcome["bt_name"], "Desk BT");
  EXPECT_EQ(welcome["host"], server_->host_id());
  EXPECT_EQ(welcome["model"], "Mac14,2");
  EXPECT_EQ(welcome["name"], "Test Desk");
  EXPECT_EQ(welcome["os"], "macos");
  EXPECT_EQ(welcome["version"], "1.1.0");
  EXPECT_TRUE(welcome["caps"].is_array());

  const auto& key = session->start.motion_key;
  EXPECT_EQ(keys_in_order(key.dump()), (std::vector<std::string>{"key", "port", "sid"}));
  EXPECT_EQ(key["key"].get<std::string>().size(), 64u);
  EXPECT_EQ(key["sid"].get<std::string>().size(), 16u);
  EXPECT_EQ(key["port"], server_->udp_port.load());

  auto started = next<events::SessionStarted>();
  ASSERT_TRUE(started);
  EXPECT_EQ(started->phone_id, phone_.id);
  EXPECT_EQ(started->name, "Pixel 9");
  EXPECT_EQ(started->os, "android");
  EXPECT_TRUE(started->motion);
  EXPECT_FALSE(started->just_paired);
  // The store was seeded with values near zero, so only a write made when the session started can
  // bring last_seen within 5 seconds of now.
  EXPECT_GE(saved().last_seen, unix_now() - 5);

  // The first layout tick reports the current layout with the list.
  auto layout = sim::read_until(*session->conn, 67);
  ASSERT_TRUE(layout);
  EXPECT_EQ(std::string(layout->payload.begin(), layout->payload.end()),
            R"({"layout":"en","layouts":["en","de"]})");
}

TEST_F(SessionTest, ANewPairingsSessionIsAnnouncedBeforeThePairingResult) {
  // The fixture sets the liveness itself, so the default would otherwise go unchecked by the tests
  // here.
  EXPECT_EQ(ServerOptions{}.session_liveness, 4000ms);
  open_pairing_window(*server_, false);
  auto conn = open();
  auto phone = sim::SimPhone::random("New Phone");
  // pair_by_code blocks until the desktop has answered the request, and this thread is the one
  // that answers. The lambda borrows `conn` and `phone`, so neither may be used here before
  // pairing.get() returns.
  auto pairing = std::async(std::launch::async, [&] { return sim::pair_by_code(*conn, phone); });
  auto requested = next<events::SasRequested>();
  ASSERT_TRUE(requested);
  answer_pending_sas(*server_, requested->request_id, true);
  auto outcome = pairing.get();
  ASSERT_TRUE(outcome.token) << outcome.refusal.dump() << outcome.error;
  ASSERT_TRUE(sim::read_session_start(*conn, false));
  std::vector<std::string> order;
  // Only the two kinds of interest are noted, so other events in between do not upset the
  // comparison. The session's start has to come first, followed by the result "paired".
  for (const auto& event : drain()) {
    if (auto* e = std::get_if<events::SessionStarted>(&event)) {
      EXPECT_TRUE(e->just_paired);
      order.push_back("started");
    }
    if (auto* e = std::get_if<events::PairingResult>(&event))
      order.push_back(e->result);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"started", "paired"}));
}

TEST_F(SessionTest, PingIsEchoedByteForByteAndGoodbyeEndsTheSession) {
  auto session = connect();
  ASSERT_TRUE(session);
  std::vector<std::uint8_t> payload(300);
  // 7 and 256 share no factor, so the first 256 bytes take each byte value once (byte 37 is 259 -
  // 256 = 3) and the last 44 repeat the start. An echo that altered some value, such as zero or
  // one above 127, would show.
  for (std::size_t i = 0; i < payload.size(); ++i)
    payload[i] = static_cast<std::uint8_t>(i * 7);
  for (const auto& sent : {std::vector<std::uint8_t>{}, payload}) {
    ASSERT_TRUE(sim::send_ping(*session->conn, sent));
    auto pong = sim::read_until(*session->conn, 33);
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->payload, sent);
  }
  ASSERT_TRUE(session->conn->send(99, {}));  // unknown types are ignored
  ASSERT_TRUE(sim::send_goodbye(*session->conn));
  auto ended = next<events::SessionEnded>();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->reason, "phone_closed");
  EXPECT_TRUE(session->conn->wait_closed());
  EXPECT_TRUE(connected_phone_ids(*server_).empty());
}

TEST_F(SessionTest, FramesOfTheWrongSizeOrFormAreIgnored) {
  phone_.motion = true;
  auto session = connect();
  ASSERT_TRUE(session);
  auto& conn = *session->conn;
  // One frame and the input it should lead to. The expected index follows the order of the
  // InputAction alternatives: 0 is a report, 1 motion, 2 text, 3 a layout choice. Reordering that
  // variant means changing these numbers.
  struct Case {
    const char* what;
    std::uint8_t type;
    std::vector<std::uint8_t> payload;
    int expect;  // the InputAction index, or -1 for nothing
  };
  auto bytes = [](std::size_t n, std::uint8_t fill) { return std::vector<std::uint8_t>(n, fill); };
  auto text = [](std::string s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  // The limits are tried from both sides: a report may have up to 10 bytes and may be empty, a
  // text up to 4096, and a motion sample must have exactly 13. A text made only of control
  // characters is empty once cleaned and is not queued at all.
  const std::vector<Case> cases = {
      {"10-byte report", 17, bytes(10, 1), 0},
      {"11-byte report", 17, bytes(11, 1), -1},
      {"empty report", 17, {}, 0},
      {"4096-byte text", 19, bytes(4096, 'a'), 2},
      {"4097-byte text", 19, bytes(4097, 'a'), -1},
      {"only control characters", 19, text("\r\r\x01\x7f"), -1},
      {"13-byte motion sample", 21, bytes(13, 0), 1},
      {"12-byte motion sample", 21, bytes(12, 0), -1},
      {"14-byte motion sample", 21, bytes(14, 0), -1},
      {"layout as a number", 68, text(R"({"layout":5})"), -1},
      {"layout that is not JSON", 68, text("{layout"), -1},
      {"layout", 68, text(R"({"layout":"de"})"), 3},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(conn.send(c.type, c.payload)) << c.what;
    // After the pong the frame before it has been handled, so what it queued is already in the
    // channel. That is why 50 ms is enough to conclude that a frame led to nothing.
    sync(conn);
    auto message = next_session_input(c.expect < 0 ? 50ms : 2000ms);
    if (c.expect < 0) {
      EXPECT_FALSE(message) << c.what;
      continue;
    }
    ASSERT_TRUE(message) << c.what;
    EXPECT_EQ(static_cast<int>(message->action.index()), c.expect) << c.what;
    ASSERT_TRUE(message->counter) << c.what;
    if (auto* report = std::get_if<input::HidReport>(&message->action)) {
      EXPECT_EQ(report->report, c.payload) << c.what;
    }
    if (auto* typed = std::get_if<input::Text>(&message->action)) {
      EXPECT_EQ(typed->text.size(), 4096u) << c.what;
    }
    if (auto* motion = std::get_if<input::Motion>(&message->action)) {
      EXPECT_TRUE(motion->via_tcp) << c.what;
    }
  }
  // A layout choice makes the next tick report the layout again, though it did not change.
  auto layout = sim::read_until(conn, 67, 3000ms);
  ASSERT_TRUE(layout);
  // Choosing "de" only put a message into the input channel, and nothing here acts on it, so the
  // hook goes on answering "en".
  EXPECT_EQ(layout->json()["layout"], "en");
  // None of the malformed frames cost the phone its session.
  EXPECT_EQ(connected_phone_ids(*server_), std::vector<std::string>{phone_.id});
}

// What the input thread could not type of the phone's texts reaches the phone at the next
// status tick, once.
TEST_F(SessionTest, CharactersATextCouldNotTypeAreToldToThePhone) {
  auto session = connect();
  ASSERT_TRUE(session);
  auto& conn = *session->conn;
  std::shared_ptr<input::InputCounter> counter;
  {
    // The state lock is held just long enough to copy the shared pointer. The counter stays alive
    // through that copy, and its own mutex is taken after the state lock has been released.
    auto state = server_->lock_state();
    counter = state->sessions.at(phone_.id).input_counter;
  }
  {
    // Both strings are set under one lock, so a status tick cannot pick up one without the other
    // and split them over two frames.
    std::lock_guard lock(counter->shortfall_mutex);
    counter->typed_by_code = "€";
    counter->not_typed = "öß";
  }
  auto told = sim::read_until(conn, 77, 3000ms);
  ASSERT_TRUE(told);
  EXPECT_EQ(std::string(told->payload.begin(), told->payload.end()),
            R"({"by_code":"€","untyped":"öß"})");
  // Reporting empties both strings, which is what keeps the next tick from telling the phone the
  // same characters again.
  std::lock_guard lock(counter->shortfall_mutex);
  EXPECT_EQ(counter->typed_by_code, "");
  EXPECT_EQ(counter->not_typed, "");
}

TEST_F(SessionTest, StatusTicksReportCapabilitiesPhoneValuesAndLayouts) {
  auto session = connect();
  ASSERT_TRUE(session);
  auto& conn = *session->conn;
  // The first layout report is taken off the stream here, so that the frame 67 read further down
  // can only come from the change to "de".
  ASSERT_TRUE(sim::read_until(conn, 67));
  input_allowed_ = false;
  auto caps = sim::read_until(conn, 74, 3000ms);
  ASSERT_TRUE(caps);
  auto list = caps->json()["caps"];
  EXPECT_NE(std::find(list.begin(), list.end(), "mac_accessibility_required"), list.end());

  const nlohmann::json value = {{"connected", true}, {"paired", true}};
  {
    std::lock_guard lock(server_->phone_maps().mutex);
    server_->phone_maps().values[phone_.id] = value;
  }
  auto sent = sim::read_until(conn, 70, 3000ms);
  ASSERT_TRUE(sent);
  EXPECT_EQ(std::string(sent->payload.begin(), sent->payload.end()),
            R"({"connected":true,"paired":true})");
  {
    std::lock_guard lock(layouts_.mutex);
    layouts_.current = "de";
  }
  auto layout = sim::read_until(conn, 67, 3000ms);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->json()["layout"], "de");
  // Nothing changed any more: no frame but the answers to pings.
  sync(conn);
  std::this_thread::sleep_for(1200ms);
  sync(conn);
  auto extra = conn.read(100ms);
  EXPECT_FALSE(extra) << int(extra ? extra->type : 0);
}

TEST_F(SessionTest, TextIsCleanedBeforeItIsQueued) {
  auto session = connect();
  ASSERT_TRUE(session);
  // Traced through: \r and \x01 are dropped, while tab and newline stay. c2 85 is U+0085, a
  // control character in two bytes, and goes too. ff is not valid UTF-8 and becomes U+FFFD, the
  // bytes ef bf bd. e2 82 ac is a well-formed euro sign and passes unchanged.
  const std::string sent = "a\r\tb\x01\n\xc2\x85 \xff\xe2\x82\xac";
  ASSERT_TRUE(sim::send_text(*session->conn, sent));
  auto message = next_session_input();
  ASSERT_TRUE(message);
  auto* text = std::get_if<input::Text>(&message->action);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text, "a\tb\n \xef\xbf\xbd\xe2\x82\xac");
}

// The same fixture with a timeout of one second, short enough to wait for in a test.
class ShortLivenessTest : public SessionTest {
 protected:
  std::chrono::milliseconds liveness() const override { return 1000ms; }
};

TEST_F(ShortLivenessTest, ASilentPhoneEndsWithTimeoutAndProbeFramesDoNotKeepItAlive) {
  auto session = connect();
  ASSERT_TRUE(session);
  ASSERT_TRUE(next<events::SessionStarted>());
  // An unknown type re-arms the deadline; frames 75 and 76 do not, so sending them for 700 ms
  // does not move the end, which comes 1 s after the unknown frame (not 1 s after the last).
  ASSERT_TRUE(session->conn->send(99, {}));
  auto start = std::chrono::steady_clock::now();
  // The last pair leaves about 600 ms after the start. Had these frames re-armed the deadline, the
  // end would come at about 1600 ms, beyond the 1500 ms allowed below.
  for (int i = 0; i < 7; ++i) {
    ASSERT_TRUE(session->conn->send(75, std::vector<std::uint8_t>{1, 0, 0, 0, 1}));
    ASSERT_TRUE(session->conn->send(76, std::vector<std::uint8_t>{0, 0, 0, 0, 1}));
    std::this_thread::sleep_for(100ms);
  }
  auto ended = next<events::SessionEnded>();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->reason, "timeout");
  auto took = std::chrono::steady_clock::now() - start;
  // The clock is read after the unknown frame was sent, so the server may have armed its deadline
  // slightly earlier. The 50 ms of slack covers that.
  EXPECT_GE(took, 950ms);
  EXPECT_LT(took, 1500ms);
  EXPECT_TRUE(session->conn->wait_closed());
}

TEST_F(SessionTest, ASecondConnectionTakesOver) {
  auto first = connect();
  ASSERT_TRUE(first);
  ASSERT_TRUE(next<events::SessionStarted>());
  auto second = connect(phone_, "127.0.0.2");
  ASSERT_TRUE(second);
  auto goodbye = sim::read_until(*first->conn, 48);
  ASSERT_TRUE(goodbye);
  EXPECT_EQ(std::string(goodbye->payload.begin(), goodbye->payload.end()),
            R"({"reason":"taken_over"})");
  EXPECT_TRUE(first->conn->wait_closed());

  std::vector<std::string> order;
  // The first session's start was consumed above, so the "started" found here belongs to the
  // second connection. The old session has to be reported as ended before the new one is
  // announced.
  for (const auto& event : drain()) {
    if (auto* e = std::get_if<events::SessionEnded>(&event))
      order.push_back("ended:" + e->reason);
    if (std::holds_alternative<events::SessionStarted>(event))
      order.push_back("started");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"ended:taken_over", "started"}));
  // The older task's own end does not touch the newer session.
  sync(*second->conn);
  EXPECT_EQ(connected_phone_ids(*server_), std::vector<std::string>{phone_.id});
}

TEST_F(SessionTest, InputThatBacksUpEndsTheSessionWithInputBusy) {
  auto session = connect();
  ASSERT_TRUE(session);
  ASSERT_TRUE(next<events::SessionStarted>());
  auto report = sim::keyboard_report(0);
  // Nothing calls next_input() in this test, so these 256 reports stay in flight. They fill the
  // limit exactly, and the ping after them shows that they were handled and the session still
  // stands. The 257th is the one that ends it.
  for (int i = 0; i < 256; ++i)
    ASSERT_TRUE(sim::send_hid(*session->conn, report));
  sync(*session->conn);
  EXPECT_EQ(connected_phone_ids(*server_).size(), 1u);
  (void)sim::send_hid(*session->conn, report);
  auto ended = next<events::SessionEnded>();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->reason, "input_busy");
  EXPECT_TRUE(session->conn->wait_closed());
}

TEST_F(SessionTest, AForgottenPhoneIsRevokedAndADisconnectedOneToldSo) {
  auto session = connect();
  ASSERT_TRUE(session);
  ASSERT_TRUE(next<events::SessionStarted>());
  {
    auto state = server_->lock_state();
    // Sets the time back to 5, so that the check after the disconnect can tell that ending the
    // session wrote a newer one.
    ASSERT_TRUE(state->phones.set_phone_last_seen(phone_.id, 5));
  }
  host_disconnect(*server_, phone_.id);
  auto goodbye = sim::read_until(*session->conn, 48);
  ASSERT_TRUE(goodbye);
  EXPECT_EQ(goodbye->json(), nlohmann::json({{"reason", "host_disconnected"}}));
  auto ended = next<events::SessionEnded>();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->reason, "host_disconnected");
  EXPECT_GT(saved().last_seen, 5u);

  auto again = connect();
  ASSERT_TRUE(again);
  ASSERT_TRUE(next<events::SessionStarted>());
  {
    auto state = server_->lock_state();
    ASSERT_TRUE(state->phones.set_phone_last_seen(phone_.id, 5));
  }
  // Forgetting a phone tells it so with an error frame of type 6, not with the goodbye of type 48
  // that a disconnect sends.
  ASSERT_TRUE(forget_phone(*server_, phone_.id));
  auto revoked = sim::read_until(*again->conn, 6);
  ASSERT_TRUE(revoked);
  EXPECT_EQ(std::string(revoked->payload.begin(), revoked->payload.end()),
            R"({"error":"revoked"})");
  ended = next<events::SessionEnded>();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->reason, "revoked");
  // Checked after the session's end has been announced, so the last-seen update that goes with an
  // ending session has not brought the record back.
  EXPECT_TRUE(saved_phones(*server_).empty());
  EXPECT_TRUE(again->conn->wait_closed());
}

TEST_F(SessionTest, TheUpdateHoldKeepsPhonesOutUntilItEnds) {
  {
    auto session = connect();
    ASSERT_TRUE(session);
    ASSERT_TRUE(next<events::SessionStarted>());
    EXPECT_TRUE(would_refuse_update(*server_));
    // An update cannot begin while a phone is connected: the result is empty and no hold is taken.
    // The goodbye below clears the way for the second attempt.
    EXPECT_FALSE(begin_update(server_));
    ASSERT_TRUE(sim::send_goodbye(*session->conn));
    ASSERT_TRUE(next<events::SessionEnded>());
  }
  EXPECT_FALSE(would_refuse_update(*server_));
  auto hold = begin_update(server_);
  ASSERT_TRUE(hold);
  EXPECT_TRUE(would_refuse_update(*server_));
  EXPECT_EQ(refused_start(phone_), nlohmann::json({{"error", "busy"}}));
  EXPECT_TRUE(connected_phone_ids(*server_).empty());
  // The hold is moved in and used up. From here on phones are let in again, which the next
  // connect() relies on.
  end_update(std::move(*hold));
  auto session = connect();
  ASSERT_TRUE(session);
  EXPECT_TRUE(next<events::SessionStarted>());
}

TEST_F(SessionTest, QuittingEndsEverySessionWithQuit) {
  auto session = connect();
  ASSERT_TRUE(session);
  ASSERT_TRUE(next<events::SessionStarted>());
  quit_sessions(*server_);
  auto goodbye = sim::read_until(*session->conn, 48);
  ASSERT_TRUE(goodbye);
  EXPECT_EQ(goodbye->json(), nlohmann::json({{"reason", "quit"}}));
  auto ended = next<events::SessionEnded>();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->reason, "quit");
  EXPECT_TRUE(session->conn->wait_closed());
  // The task closes its stream without waiting for the phone's own close notification.
  for (int i = 0; i < 100 && server_->live_sessions > 0; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server_->live_sessions.load(), 0);
}

// A quit that lands while a phone's welcome is on its way: the phone was greeted and gets its
// goodbye, so its session is announced and ended like any other and a quit's usage events are
// whole.
TEST_F(SessionTest, AQuitWhileThePhoneIsGreetedStillAnnouncesAndEndsItsSession) {
  // The hook runs on the link's thread just before the welcome is written, so the quit falls into
  // that gap on every run instead of by luck of timing.
  before_welcome_ = [this] { quit_sessions(*server_); };
  auto session = connect();
  ASSERT_TRUE(session);
  auto goodbye = sim::read_until(*session->conn, 48);
  ASSERT_TRUE(goodbye);
  EXPECT_EQ(goodbye->json(), nlohmann::json({{"reason", "quit"}}));
  auto started = next<events::SessionStarted>();
  ASSERT_TRUE(started);
  EXPECT_EQ(started->phone_id, phone_.id);
  auto ended = next<events::SessionEnded>();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->reason, "quit");
}

TEST_F(SessionTest, MotionDatagramsWithTheSessionKeyReachTheInputChannel) {
  phone_.motion = true;
  auto session = connect();
  ASSERT_TRUE(session);
  const auto& key = session->start.motion_key;
  const std::uint16_t udp = key["port"];
  // The newest sample comes first in a datagram: with sequence 20, bodies[0] is sample 20 and
  // bodies[1] is sample 19. The input channel gets them oldest first, which the checks at the end
  // of this test compare.
  std::vector<std::array<std::uint8_t, 5>> bodies{{0, 3, 4, 0, 0}, {0, 1, 2, 0, 0}};
  auto datagram = sim::motion_datagram(key, 20, bodies);
  // Two samples of 5 bytes make 10, which leaves 37 bytes for everything else in the datagram.
  ASSERT_EQ(datagram.size(), 47u);

  // A datagram is not answered, so there is nothing to wait for as with sync(). 300 ms without
  // input stands for a dropped one.
  auto expect_dropped = [&](const std::vector<std::uint8_t>& d, const std::string& from,
                            const char* what) {
    ASSERT_TRUE(sim::send_datagram("127.0.0.1", udp, d, from)) << what;
    EXPECT_FALSE(next_session_input(300ms)) << what;
  };
  auto tampered = datagram;
  tampered[15] ^= 0x01;  // the sequence, which is authenticated
  expect_dropped(tampered, "", "flipped sequence bit");
  tampered = datagram;
  tampered.back() ^= 0x80;
  expect_dropped(tampered, "", "flipped tag bit");
  expect_dropped(datagram, "127.0.0.2", "from another address");
  auto oversized = datagram;
  oversized.push_back(0);
  expect_dropped(oversized, "", "one byte too long");
  // Unlike the altered ones, this datagram is built with the right key and sent from the right
  // address. It is turned away for its number of samples alone.
  std::vector<std::array<std::uint8_t, 5>> nine(9, {0, 1, 1, 0, 0});
  expect_dropped(sim::motion_datagram(key, 30, nine), "", "nine samples");

  ASSERT_TRUE(sim::send_datagram("127.0.0.1", udp, datagram));
  auto message = next_session_input();
  ASSERT_TRUE(message);
  auto* motion = std::get_if<input::Motion>(&message->action);
  ASSERT_NE(motion, nullptr);
  EXPECT_FALSE(motion->via_tcp);
  ASSERT_EQ(motion->samples.size(), 2u);
  EXPECT_EQ(motion->samples[0].sequence, 19u);
  EXPECT_EQ(motion->samples[1].sequence, 20u);
  EXPECT_EQ(motion->samples[1].body, bodies[0]);

  // Once the session is over its key no longer opens anything.
  ASSERT_TRUE(sim::send_goodbye(*session->conn));
  ASSERT_TRUE(next<events::SessionEnded>());
  expect_dropped(datagram, "", "after the session");
}

TEST_F(SessionTest, BluetoothReportsUpdateTheSavedPhone) {
  auto session = connect();
  ASSERT_TRUE(session);
  ASSERT_TRUE(next<events::SessionStarted>());
  auto& conn = *session->conn;
  // Returns how many PhoneUpdated events one report caused. The ping makes sure that the report
  // has been handled before the events are counted.
  auto report = [&](const nlohmann::json& body) {
    EXPECT_TRUE(sim::send_bt_report(conn, body));
    sync(conn);
    int updates = 0;
    for (const auto& event : drain(50ms))
      updates += std::holds_alternative<events::PhoneUpdated>(event) ? 1 : 0;
    return updates;
  };

  // Linked with no name: the saved name stays and bonded becomes true.
  EXPECT_EQ(report({{"name", " "}, {"linked", true}, {"carries", {"keys", "pad"}}}), 1);
  auto phone = saved();
  EXPECT_EQ(phone.bt_name, "Old BT");
  EXPECT_EQ(phone.bt_bonded, std::optional<bool>(true));
  EXPECT_TRUE(phone.bt_tells_link);
  {
    std::lock_guard lock(server_->phone_maps().mutex);
    EXPECT_EQ(server_->phone_maps().linked[phone_.id], true);
    EXPECT_EQ(server_->phone_maps().carries[phone_.id], (std::vector<std::string>{"keys", "pad"}));
  }
  // The same report again changes nothing and so raises no event. The next one differs only in the
  // order of `carries`, and that does count as a change.
  EXPECT_EQ(report({{"name", " "}, {"linked", true}, {"carries", {"keys", "pad"}}}), 0);
  EXPECT_EQ(report({{"name", " "}, {"linked", true}, {"carries", {"pad", "keys"}}}), 1);

  // Without "linked" the report is taken as it is.
  EXPECT_EQ(report({{"name", ""}, {"carries", {"pad", "keys"}}}), 1);
  phone = saved();
  EXPECT_EQ(phone.bt_name, "");
  // The report carried no "bonded", so the saved value is unset, which is different from false.
  // The report after it sets false explicitly.
  EXPECT_FALSE(phone.bt_bonded);
  {
    std::lock_guard lock(server_->phone_maps().mutex);
    EXPECT_FALSE(server_->phone_maps().linked.contains(phone_.id));
  }
  // The spaces around the name are trimmed before it is saved.
  EXPECT_EQ(report({{"name", "  Pixel BT  "}, {"bonded", false}, {"carries", {"pad", "keys"}}}), 1);
  EXPECT_EQ(saved().bt_name, "Pixel BT");
  EXPECT_EQ(saved().bt_bonded, std::optional<bool>(false));
  EXPECT_TRUE(conn.send(69, std::vector<std::uint8_t>{'[', ']'}));  // not an object: ignored
  sync(conn);

  ASSERT_TRUE(sim::send_bt_wake(conn));
  auto wake = next<events::BtWake>();
  ASSERT_TRUE(wake);
  EXPECT_EQ(wake->phone_id, phone_.id);

  // The maps forget the phone with its session.
  ASSERT_TRUE(sim::send_goodbye(conn));
  ASSERT_TRUE(next<events::SessionEnded>());
  std::lock_guard lock(server_->phone_maps().mutex);
  EXPECT_FALSE(server_->phone_maps().carries.contains(phone_.id));
}

TEST_F(SessionTest, ALinkProbeRoundTripIsMeasured) {
  server_->link_probe = true;
  auto session = connect();
  ASSERT_TRUE(session);
  auto& conn = *session->conn;
  // The first payload byte is the kind, 1 for a probe and 2 for its echo, and the next four are
  // the number with the high byte first. Probe 7 therefore comes back as 2, 0, 0, 0, 7. After that
  // the server sends its own probe, number 1, and echoing that one below produces the measured
  // line.
  ASSERT_TRUE(sim::send_link_probe(conn, 1, 7));
  auto echo = sim::read_until(conn, 75);
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->payload, (std::vector<std::uint8_t>{2, 0, 0, 0, 7}));
  auto probe = sim::read_until(conn, 75);
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->payload, (std::vector<std::uint8_t>{1, 0, 0, 0, 1}));
  ASSERT_TRUE(sim::send_link_probe(conn, 2, 1));
  sync(conn);
  for (int i = 0; i < 100 && diagnostics_text_.text().empty(); ++i)
    std::this_thread::sleep_for(10ms);
  const auto line = diagnostics_text_.text();
  EXPECT_TRUE(line.starts_with("[link-app-data] direction=desktop rtt_ms=")) << line;
  EXPECT_NE(line.find(" since_session_ms="), std::string::npos) << line;
  EXPECT_TRUE(line.ends_with("\n"));
}

TEST_F(SessionTest, AWatchedPhoneThatComesBackIsWatchedAgain) {
  server_->preset_mirror = true;
  phone_.preset_mirror = "preset_mirror_v1";
  preset_mirror::WatchRequest request;
  request.phone_id = phone_.id;
  request.preset_id = "P1";
  request.dark = true;
  // The server keeps the request although the phone is absent, and sends it once the phone's
  // session is ready. As the first watch it gets generation 1, which the phone's messages have to
  // repeat.
  set_preset_watch(*server_, request);  // before the phone connects

  auto session = connect();
  ASSERT_TRUE(session);
  auto watch = sim::read_until(*session->conn, 76);
  ASSERT_TRUE(watch);
  // The watch goes out once the session is ready, which the welcome comes before.
  EXPECT_EQ(preset_phone_ids(*server_), std::vector<std::string>{phone_.id});
  EXPECT_EQ(std::string(watch->payload.begin(), watch->payload.end()),
            R"({"watch":{"dark":true,"generation":1,"preset_id":"P1","watching":true}})");

  // The phone's preset messages of the watched generation reach the mirror.
  auto preset_message = [](std::uint32_t generation, std::uint8_t kind, std::string json) {
    std::vector<std::uint8_t> payload{
        static_cast<std::uint8_t>(generation >> 24), static_cast<std::uint8_t>(generation >> 16),
        static_cast<std::uint8_t>(generation >> 8), static_cast<std::uint8_t>(generation), kind};
    payload.insert(payload.end(), json.begin(), json.end());
    return payload;
  };
  auto& conn = *session->conn;
  (void)drain(50ms);
  ASSERT_TRUE(conn.send(76, preset_message(1, 3, R"({"library":[{"id":"P1","name":"Main"}]})")));
  ASSERT_TRUE(next<events::PresetsChanged>(2s));
  ASSERT_TRUE(
      conn.send(76, preset_message(1, 4, R"({"revision":0,"valid":true,"from_mac":false})")));
  ASSERT_TRUE(next<events::PresetInteraction>(2s));
  ASSERT_TRUE(conn.send(76, preset_message(2, 3, R"({"library":[]})")));  // another generation
  sync(conn);
  for (const auto& event : drain(50ms))
    EXPECT_FALSE(std::holds_alternative<events::PresetsChanged>(event));

  // An operation the settings window queued goes out as frame 76.
  {
    // The mirror belongs to the session's entry in the server state, so the reference is valid
    // only while this lock is held. The block ends before the wait for the frame, because the
    // server needs the lock too.
    auto state = server_->lock_state();
    auto& mirror = state->sessions.at(phone_.id).mirror;
    ASSERT_TRUE(mirror);
    ASSERT_TRUE(mirror->operations().try_send({{"kind", "undo"}, {"request", 1}}));
  }
  auto operation = sim::read_until(conn, 76);
  ASSERT_TRUE(operation);
  EXPECT_EQ(std::string(operation->payload.begin(), operation->payload.end()),
            R"({"operation":{"kind":"undo","request":1}})");

  // A request without a phone ends the watch, and the phone that was watched is told so with
  // "watching" set to false.
  request.phone_id.reset();
  set_preset_watch(*server_, request);
  watch = sim::read_until(conn, 76);
  ASSERT_TRUE(watch);
  EXPECT_EQ(watch->json()["watch"]["watching"], false);
}

// A phone's completed snapshot is read away from the network thread and the state lock: while
// its read is held up, other phones are served and the lock is free; the read snapshot is
// stored only if the watch it answers still holds.
TEST_F(SessionTest, ASnapshotIsReadWhileOtherPhonesAreServed) {
  server_->preset_mirror = true;
  phone_.preset_mirror = "preset_mirror_v1";
  const sim::SimPhone other = sim::SimPhone::random("Other");
  {
    auto state = server_->lock_state();
    ASSERT_TRUE(state->phones.add_phone(
        Phone{other.id, other.name, other.model, token_, 100, 200, "", {}, false}));
  }
  preset_mirror::WatchRequest request;
  request.phone_id = phone_.id;
  request.preset_id = "P1";
  set_preset_watch(*server_, request);
  auto a = connect();
  auto b = connect(other);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(sim::read_until(*a->conn, 76));  // the watch, generation 1
  (void)drain(50ms);

  // Runs `look` on the first phone's mirror under the state lock. The plain auto return type gives
  // back a copy, so nothing points into the mirror after the lock is released.
  auto mirror_of_a = [&](auto&& look) {
    auto state = server_->lock_state();
    return look(*state->sessions.at(phone_.id).mirror);
  };
  // Puts a job in front of the reader that blocks until the gate is set, so a snapshot posted
  // later has to wait behind it. If the test leaves early, destroying the promise also makes the
  // future ready, and the reader does not hang.
  auto hold_reader = [&] {
    auto gate = std::make_shared<std::promise<void>>();
    server_->preset_reader().post([held = gate->get_future().share()] { held.wait(); });
    return gate;
  };
  // Sends the snapshot in two chunks and waits until its session has taken the last one.
  auto send_snapshot = [&](std::uint32_t generation, const std::string& json) {
    auto chunk = [&](std::uint8_t kind, std::string_view part) {
      std::vector<std::uint8_t> p{0, 0, 0, static_cast<std::uint8_t>(generation), kind};
      p.insert(p.end(), part.begin(), part.end());
      return p;
    };
    // The first 8 bytes are {"librar, so neither chunk is valid JSON by itself and the mirror has
    // to join them. Kind 1 is a chunk with more to follow, kind 2 the last one.
    ASSERT_TRUE(a->conn->send(76, chunk(1, std::string_view(json).substr(0, 8))));
    // Waits for assembly to begin before the last chunk goes out. Otherwise the loop after it
    // could see "not assembling" before the first chunk had even arrived and stop at once.
    for (int i = 0; i < 200 && !mirror_of_a([](auto& m) { return m.assembling(); }); ++i)
      std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(a->conn->send(76, chunk(2, std::string_view(json).substr(8))));
    for (int i = 0; i < 200 && mirror_of_a([](auto& m) { return m.assembling(); }); ++i)
      std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(mirror_of_a([](auto& m) { return m.assembling(); }));
  };
  const std::string snapshot =
      R"({"library":[],"response":7,"document":{"id":"P1","revision":1,"columns":1,"rows":1,)"
      R"("widgets":[]}})";

  auto gate = hold_reader();
  send_snapshot(1, snapshot);
  sync(*b->conn);  // the other phone is answered meanwhile
  // The session has taken the whole snapshot, but the held reader has not read it, so the mirror
  // must not show one yet.
  EXPECT_FALSE(mirror_of_a([](auto& m) { return m.snapshot().has_value(); }));
  gate->set_value();
  ASSERT_TRUE(next<events::PresetsChanged>(2s));
  EXPECT_EQ(mirror_of_a([](auto& m) { return m.snapshot()->response; }), 7u);

  // The watch moves on while the next snapshot is being read: that answer is dropped.
  gate = hold_reader();
  // The first 7 in the text is the response number, so this is the same snapshot with response 8,
  // and the two can be told apart below.
  send_snapshot(1, std::string(snapshot).replace(snapshot.find("7"), 1, "8"));
  request.preset_id = "P2";
  // The new preset raises the watch to generation 2 while the snapshot of generation 1 is still
  // waiting for the reader. Setting the gate before this call would lose the overlap the test is
  // about.
  set_preset_watch(*server_, request);
  gate->set_value();
  sync(*a->conn);  // frames are handled in order: the snapshot's store has been tried
  EXPECT_EQ(mirror_of_a([](auto& m) { return m.watch().generation; }), 2u);
  // An 8 here would mean that the late answer had been stored under the new watch.
  EXPECT_EQ(mirror_of_a([](auto& m) { return m.snapshot()->response; }), 0u);
}

}  // namespace
}  // namespace ov
