// The session's parts on their own: the registry's close rules, the update hold, the refusals
// of a session start, the link probe and the text cleaning.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/read.hpp>

#include "common/hex.h"
#include "crypto/random.h"
#include "server/link_probe.h"
#include "server/preset_services.h"
#include "server/session.h"
#include "server/session_input.h"
#include "server/session_registry.h"
#include "server/update_hold.h"
#include "store/key_sealer.h"
#include "tls/testing/tls_testing.h"

namespace ov {
namespace {

using namespace std::chrono_literals;

// ---- text -------------------------------------------------------------------------------

TEST(SanitizeTextTest, KeepsPrintableTextTabAndLineFeed) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Each input is paired with the exact bytes expected back. The entry with an embedded NUL passes
  // its length, 3, because a plain literal would end at the NUL and never test its removal.
  const std::vector<Case> cases = {
      {"hello", "hello"},
      {"a\tb\nc", "a\tb\nc"},
      {"\r\n", "\n"},
      {std::string("x\0y", 3), "xy"},
      {"\x1b[1m", "[1m"},
      {"\x7f\xc2\x80\xc2\x9f\xc2\xa0", "\xc2\xa0"},              // U+007F..U+009F go, U+00A0 stays
      {"\xff", "\xef\xbf\xbd"},                                  // a stray byte reads as U+FFFD
      {"\xe2\x82", "\xef\xbf\xbd"},                              // a cut character: one U+FFFD
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // a surrogate is invalid
      {"\xf0\x9f\x98\x80!", "\xf0\x9f\x98\x80!"},
  };
  // A failure prints the input as hex, since many of these bytes are control codes or invalid
  // UTF-8 that would not show in a log.
  for (const auto& c : cases)
    EXPECT_EQ(sanitize_text(c.in), c.out)
        << to_hex(std::span(reinterpret_cast<const std::uint8_t*>(c.in.data()), c.in.size()));
}

// ---- link probe -------------------------------------------------------------------------

class LinkProbeTest : public ::testing::Test {
 protected:
  using Clock = LinkProbe::Clock;
  // The session's start; the helpers below take their times as offsets from it, so no test sleeps
  // or reads the real clock.
  Clock::time_point t0 = Clock::time_point{} + 1h;
  LinkProbe probe{t0};
  std::ostringstream lines;

  // Hands the probe one payload as if it had arrived `at` after the start; any measured line ends
  // up in `lines`.
  void receive(std::vector<std::uint8_t> payload, std::chrono::milliseconds at) {
    on_link_probe(probe, payload, t0 + at, lines);
  }
  // Asks for the next frame to write at that offset; empty when nothing is due.
  std::optional<std::array<std::uint8_t, 5>> send(std::chrono::milliseconds at) {
    return next_link_probe_frame(probe, t0 + at);
  }
};

// A payload is a kind byte, 1 for a probe and 2 for its echo, followed by a four-byte sequence.
// The phone's probe is echoed with its sequence unchanged before the desktop sends a probe of its
// own.
TEST_F(LinkProbeTest, EchoThenOwnProbeThenTheMeasuredLine) {
  EXPECT_FALSE(link_probe_frame_due(probe));
  receive({1, 0, 0, 1, 2}, 10ms);
  ASSERT_TRUE(link_probe_frame_due(probe));
  EXPECT_EQ(send(11ms), (std::array<std::uint8_t, 5>{2, 0, 0, 1, 2}));
  // The desktop's own probe leaves at 12 ms with sequence 1. Its echo arrives at 49 ms below,
  // which gives rtt_ms=37 (49 - 12), while since_session_ms counts from t0.
  EXPECT_EQ(send(12ms), (std::array<std::uint8_t, 5>{1, 0, 0, 0, 1}));
  EXPECT_FALSE(link_probe_frame_due(probe));
  EXPECT_FALSE(send(13ms));

  receive({2, 0, 0, 0, 9}, 40ms);  // not the outstanding sequence
  EXPECT_EQ(lines.str(), "");
  receive({2, 0, 0, 0, 1, 0}, 40ms);  // six bytes
  EXPECT_EQ(lines.str(), "");
  receive({2, 0, 0, 0, 1}, 49ms);
  EXPECT_EQ(lines.str(), "[link-app-data] direction=desktop rtt_ms=37 since_session_ms=49\n");
  receive({2, 0, 0, 0, 1}, 60ms);  // answered already
  EXPECT_EQ(lines.str(), "[link-app-data] direction=desktop rtt_ms=37 since_session_ms=49\n");
}

// The half second runs between arrivals: after the probe at 0 ms, one at 499 ms is dropped and one
// at 500 ms is echoed, although the first echo was only sent at 1 ms.
TEST_F(LinkProbeTest, EchoesAtMostOnePhoneProbePerHalfSecond) {
  receive({1, 0, 0, 0, 1}, 0ms);
  EXPECT_EQ(send(1ms)->at(0), 2);
  EXPECT_EQ(send(2ms)->at(0), 1);  // the desktop's probe 1, unanswered
  // The dropped probe is not kept for later: the next echo carries sequence 3, not 2.
  receive({1, 0, 0, 0, 2}, 499ms);
  EXPECT_FALSE(link_probe_frame_due(probe));
  receive({1, 0, 0, 0, 3}, 500ms);
  ASSERT_TRUE(link_probe_frame_due(probe));
  EXPECT_EQ(send(501ms), (std::array<std::uint8_t, 5>{2, 0, 0, 0, 3}));
  // Probe 1 is only 0.5 s old: no new probe of the desktop's own.
  EXPECT_FALSE(link_probe_frame_due(probe));
  // Probe 1 left at 2 ms and never got its echo, so at 2002 ms it is old enough to be given up and
  // a probe with sequence 2 follows the echo.
  receive({1, 0, 0, 0, 4}, 2002ms);
  EXPECT_EQ(send(2003ms)->at(0), 2);
  EXPECT_EQ(send(2004ms), (std::array<std::uint8_t, 5>{1, 0, 0, 0, 2}));  // probe 1 is 2 s old
  receive({7, 0, 0, 0, 5}, 3000ms);                                       // an unknown kind
  EXPECT_FALSE(link_probe_frame_due(probe));
}

// ---- registry and update hold -----------------------------------------------------------

// Seals with a fixed key and counts the seals made while the thread held the server's state
// lock, to tell where "phones.bin" is written.
class WatchingSealer final : public KeySealer {
 public:
  explicit WatchingSealer(std::span<const std::uint8_t> key) : inner_(key) {}
  Result<std::vector<std::uint8_t>> seal(std::span<const std::uint8_t> plaintext) override {
    // Counted on whichever thread does the sealing, and the lock check concerns that same thread,
    // so a save made elsewhere while a test holds the lock is not counted as under it.
    ++seals;
    if (holding_server_state())
      ++seals_under_lock;
    return inner_.seal(plaintext);
  }
  Result<std::vector<std::uint8_t>, UnsealError> unseal(std::span<const std::uint8_t> blob) override {
    return inner_.unseal(blob);
  }
  // Atomic because the store seals on its own thread while the test reads the counts.
  std::atomic<int> seals{0};
  std::atomic<int> seals_under_lock{0};

 private:
  FixedKeySealer inner_;
};

// Builds a real server with two saved phones, "a" and "b", but never runs it: the tests place
// session entries in its state by hand and look at the signals, events and input messages that
// come out.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random suffix gives each test a folder of its own, so TearDown can delete it without
    // touching another test's files.
    folder_ = std::filesystem::temp_directory_path() / ("ov-registry-" + to_hex(random_vector(6)));
    std::filesystem::create_directories(folder_);
    std::vector<Phone> phones;
    // Both phones start with last_seen at 100, the value the tests compare against to see whether
    // a session's end updated it.
    for (const char* id : {"a", "b"})
      phones.push_back(Phone{id, id, "m", token_, 1, 100, "", {}, false});
    auto sealer = std::make_unique<WatchingSealer>(random_vector(32));
    // Taken before ownership moves into the store; the pointer is good only as long as the server
    // that holds the store.
    sealer_ = sealer.get();
    PhoneStore store(folder_, std::move(sealer), phones);
    ServerOptions options;
    // Drives the server's notion of now from clock_s_, which the pairing deadlines are compared
    // with. last_seen doesn't follow it: close_session stamps that with unix_now().
    options.clock = [this] { return Instant{} + std::chrono::seconds(clock_s_); };
    ServerConfig config;
    config.tcp_port = 0;
    config.udp_port = 0;
    server_ = std::move(new_server(config, std::move(store), input_.first, options)).value();
    // Subscribed before any session exists, so the events of the tests' closes are all received
    // here.
    events_ = server_->subscribe_events();
  }
  void TearDown() override {
    server_.reset();  // its last saves are written first
    std::filesystem::remove_all(folder_);
  }

  // Registers a session by hand; returns the receiving end of its close signal.
  WatchReceiver<CloseKind> add(const std::string& phone_id, std::uint64_t session_id, bool ready,
                               bool with_mirror = false) {
    auto [tx, rx] = make_watch<CloseKind>(CloseKind::none);
    SessionEntry entry;
    entry.phone_id = phone_id;
    entry.session_id = session_id;
    entry.input_counter = input::make_input_counter(session_id);
    entry.ready = ready;
    entry.close = std::move(tx);
    if (with_mirror)
      entry.mirror.emplace(preset_mirror::new_mirror_state().mirror);
    auto state = server_->lock_state();
    // Assigning to the slot replaces an earlier entry of the same phone without going through
    // close_session, so no event is published and no close kind is set for the old one.
    state->sessions[phone_id] = std::move(entry);
    return std::move(rx);
  }

  std::uint64_t last_seen(const std::string& id) {
    auto state = server_->lock_state();
    // The result is dereferenced unchecked, so the id must still be saved; asking for a phone
    // after forget_phone would be invalid.
    return find_phone(state->phones.phones(), id)->last_seen;
  }

  // Drains the events queued so far without waiting and keeps the SessionEnded ones as
  // "phone:reason". Other events are discarded, and a second call sees only what came after the
  // first.
  std::vector<std::string> ended() {
    std::vector<std::string> out;
    while (auto event = events_.wait_for(0ms)) {
      if (auto* e = std::get_if<events::SessionEnded>(&*event))
        out.push_back(e->phone_id + ":" + e->reason);
    }
    return out;
  }

  std::filesystem::path folder_;
  WatchingSealer* sealer_ = nullptr;
  std::string token_ = std::string(64, 'a');
  std::int64_t clock_s_ = 1000;
  // The sender goes to the server in SetUp; the receiver stays here, so tests can read the
  // messages meant for the input thread.
  std::pair<input::InputSender, input::InputReceiver> input_ = input::make_input_channel();
  std::shared_ptr<Server> server_;
  BroadcastReceiver<ServerEvent> events_;
};

TEST_F(RegistryTest, ClosingASessionThatIsNotReadyLeavesNoTrace) {
  auto close = add("a", 7, false);
  host_disconnect(*server_, "a");
  EXPECT_EQ(close.take().value(), CloseKind::host_disconnected);
  EXPECT_TRUE(ended().empty());
  EXPECT_EQ(last_seen("a"), 100u);
  // The input thread is told about the close even though the session never became ready; only
  // last_seen and the event depend on that.
  auto message = input_.second.try_receive();
  ASSERT_TRUE(message);
  EXPECT_EQ(std::get<input::SessionClosed>(message->action).session_id, 7u);
  EXPECT_FALSE(is_session_current(*server_, 7));
  // The sender went with the entry, after the value.
  EXPECT_EQ(close.take().error().code, RecvCode::closed);
}

TEST_F(RegistryTest, ReadySessionsEndWithTheirReasonAndLastSeen) {
  // Two sessions, so that the first close leaves one registered and the second empties the map;
  // the shared app text must survive the former and go with the latter.
  auto a = add("a", 1, true);
  auto b = add("b", 2, true);
  {
    std::lock_guard lock(server_->app_text_mutex());
    server_->app_text() = "x";
  }
  {
    std::lock_guard lock(server_->phone_maps().mutex);
    server_->phone_maps().carries["a"] = {"keys"};
    server_->phone_maps().linked["a"] = true;
  }
  ASSERT_TRUE(forget_phone(*server_, "a"));
  EXPECT_EQ(a.take().value(), CloseKind::revoked);
  EXPECT_EQ(ended(), std::vector<std::string>{"a:revoked"});
  {
    std::lock_guard lock(server_->app_text_mutex());
    EXPECT_EQ(server_->app_text(), "x");  // one session is left
  }
  {
    std::lock_guard lock(server_->phone_maps().mutex);
    EXPECT_FALSE(server_->phone_maps().carries.contains("a"));
    EXPECT_FALSE(server_->phone_maps().linked.contains("a"));
  }

  end_session(*server_, 99, "timeout");  // not registered: nothing
  EXPECT_TRUE(ended().empty());
  end_session(*server_, 2, "timeout");
  // The task is told `quit` whatever the reason; the "timeout" text reaches only the published
  // event.
  EXPECT_EQ(b.take().value(), CloseKind::quit);
  EXPECT_EQ(ended(), std::vector<std::string>{"b:timeout"});
  // Only compared as later than 100, since the stamp is the real time and not the fixture's clock.
  EXPECT_GT(last_seen("b"), 100u);
  std::lock_guard lock(server_->app_text_mutex());
  EXPECT_FALSE(server_->app_text());
}

TEST_F(RegistryTest, ATakenOverSessionsOwnEndLeavesTheNewerOne) {
  auto old_close = add("a", 1, true);
  auto new_close = add("a", 2, false);  // the slot now holds the newer session
  // The slot for "a" now holds id 2, so the search for id 1 finds nothing and the newer session
  // stays registered.
  end_session(*server_, 1, "read_failed");
  EXPECT_TRUE(is_session_current(*server_, 2));
  EXPECT_EQ(connected_phone_ids(*server_), std::vector<std::string>{"a"});
  quit_sessions(*server_);
  EXPECT_EQ(new_close.take().value(), CloseKind::quit);
  EXPECT_TRUE(connected_phone_ids(*server_).empty());
}

// A session's end saves last_seen, but a slow disk must not hold up the state lock (and with
// it every phone): "phones.bin" is written after the lock is released, on the store's thread.
TEST_F(RegistryTest, ASessionsEndSavesLastSeenOutsideTheLock) {
  auto a = add("a", 1, true);
  // Only the difference counts, as setting up the server may already have sealed something.
  const int before = sealer_->seals;
  end_session(*server_, 1, "timeout");
  EXPECT_GT(last_seen("a"), 100u);
  // The temporary lock lasts until the wait returns, so this also shows that the store's thread
  // can finish its save while the state is locked.
  server_->lock_state()->phones.wait_for_saves();
  EXPECT_EQ(sealer_->seals, before + 1);
  EXPECT_EQ(sealer_->seals_under_lock, 0);
}

// Both sessions carry a mirror and differ only in `ready`, so readiness alone decides the result.
TEST_F(RegistryTest, OnlyReadySessionsOfferTheirPresets) {
  auto a = add("a", 1, true, true);
  auto b = add("b", 2, false, true);  // still before its welcome
  EXPECT_EQ(preset_phone_ids(*server_), std::vector<std::string>{"a"});
}

// Each case sets one blocking condition by itself; both the query and the actual attempt must
// refuse it.
TEST_F(RegistryTest, TheUpdateHoldIsRefusedWhileAnythingIsUnderWay) {
  struct Case {
    const char* what;
    // Applied to the locked state, to bring about just the condition named in `what`.
    std::function<void(ServerState&)> set;
  };
  const std::vector<Case> cases = {
      {"quitting", [](ServerState& s) { s.quitting = true; }},
      {"updating", [](ServerState& s) { s.updating = true; }},
      {"a session being set up", [](ServerState& s) { s.sessions["a"].phone_id = "a"; }},
      {"a pairing finishing", [](ServerState& s) { s.pairing.finishing = 1; }},
      {"a confirmation pending",
       [](ServerState& s) {
         s.pairing.pending_sas.emplace(PendingSas{1, {}});
       }},
      {"the window open",
       [this](ServerState& s) {
         // One second ahead of the fixture's clock (1001 against 1000), so the window still counts
         // as open.
         s.pairing.deadline = Instant{} + std::chrono::seconds(clock_s_ + 1);
       }},
  };
  for (const auto& c : cases) {
    {
      // The inner scope releases the lock before the calls under test run.
      auto state = server_->lock_state();
      c.set(*state);
    }
    EXPECT_TRUE(would_refuse_update(*server_)) << c.what;
    EXPECT_FALSE(begin_update(server_)) << c.what;
    auto state = server_->lock_state();
    // Every condition is undone before the next case, otherwise a leftover one could cause the
    // refusal and hide a missing check.
    state->quitting = state->updating = false;
    state->sessions.clear();
    state->pairing.finishing = 0;
    state->pairing.pending_sas.reset();
    state->pairing.deadline.reset();
  }
  // A deadline that has passed counts as closed, even before anyone closed the window.
  {
    auto state = server_->lock_state();
    // Exactly the current time, 1000: a deadline equal to now already counts as passed.
    state->pairing.deadline = Instant{} + std::chrono::seconds(clock_s_);
  }
  EXPECT_FALSE(would_refuse_update(*server_));
  auto hold = begin_update(server_);
  ASSERT_TRUE(hold);
  // The hold itself blocks another update until end_update takes it back.
  EXPECT_TRUE(would_refuse_update(*server_));
  end_update(std::move(*hold));
  EXPECT_FALSE(would_refuse_update(*server_));
}

TEST_F(RegistryTest, OnlyAnExplicitEndReleasesTheUpdateHold) {
  {
    auto hold = begin_update(server_);
    ASSERT_TRUE(hold);
  }  // dropped, as on the way out of a process that restarts into the new version
  // Locked only after the hold is gone, to see that its destructor left `updating` set.
  auto state = server_->lock_state();
  EXPECT_TRUE(state->updating);
}

// ---- refusals at the session start --------------------------------------------------------

class SessionStartTest : public RegistryTest {
 protected:
  // Runs a session for phone "a" holding `token` and returns the first frame it writes.
  std::string first_frame(const std::string& token) {
    // The session runs on a second thread because the client's reads below block this one.
    asio::io_context io;
    auto pair = tls_testing::make_tls_pair(io);
    EXPECT_TRUE(pair);
    if (!pair)
      return {};
    AuthenticatedPhone phone;
    phone.phone = Phone{"a", "a", "m", token, 1, 100, "", {}, false};
    asio::co_spawn(io, run_session(server_, std::move(phone), *pair->server), asio::detached);
    std::thread runtime([&] { io.run(); });
    // A frame starts with a type byte and a two-byte length, high byte first. For
    // {"error":"revoked"} the header is 6, 0, 19, so 0 * 256 + 19 gives a payload of 19 bytes.
    std::array<std::uint8_t, 3> header{};
    std::error_code ec;
    asio::read(*pair->client, asio::buffer(header), ec);
    std::string payload(std::size_t{header[1]} * 256 + header[2], '\0');
    if (!ec)
      asio::read(*pair->client, asio::buffer(payload), ec);
    // Closing the client's end lets a session still using the stream finish, so io.run() can run
    // out of work. The join must come before `pair` and `io` go out of scope, as the session holds
    // a reference to the server's stream.
    pair->client->lowest_layer().close();
    runtime.join();
    // The type and the payload are joined as in `6 {"error":"busy"}`, so one comparison checks
    // both.
    return ec ? std::string("read failed") : std::to_string(header[0]) + " " + payload;
  }
};

TEST_F(SessionStartTest, RefusalsComeInTheirOrder) {
  {
    auto state = server_->lock_state();
    // Stays set for the rest of the test. The last refusal therefore also shows that quitting is
    // reported ahead of an update under way.
    state->updating = true;
  }
  // The token is checked before the hold.
  EXPECT_EQ(first_frame(std::string(64, 'b')), R"(6 {"error":"revoked"})");
  EXPECT_EQ(first_frame(token_), R"(6 {"error":"busy"})");
  {
    auto state = server_->lock_state();
    state->quitting = true;
  }
  EXPECT_EQ(first_frame(token_), R"(6 {"error":"closed"})");
  // A refused session never takes the phone's slot, so there is nothing to close and no
  // SessionEnded either.
  EXPECT_TRUE(connected_phone_ids(*server_).empty());
  EXPECT_TRUE(ended().empty());
}

}  // namespace
}  // namespace ov
