// The phone link end to end: a real listener on loopback, real TLS, and the phone simulator.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "common/hex.h"
#include "crypto/random.h"
#include "crypto/sha256.h"
#include "input/input_channel.h"
#include "server/listener.h"
#include "server/pairing_ops.h"
#include "server/server.h"
#include "server/test_server.h"
#include "simulator/phone_sim.h"
#include "store/key_sealer.h"

namespace ov {
namespace {

using namespace std::chrono_literals;

// Each test gets its own server on loopback and drives it with simulated phones. Pairing and
// back-off time comes from clock_ms_ and moves only through advance; the handshake limit, the wait
// for the user's answer and the socket reads run on real time.
class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random suffix keeps tests that run side by side out of each other's store and identity
    // files.
    folder_ = std::filesystem::temp_directory_path() / ("ov-link-e2e-" + to_hex(random_vector(6)));
    std::filesystem::create_directories(folder_);
    PhoneStore store(folder_, std::make_unique<FixedKeySealer>(random_vector(32)));
    ServerOptions options;
    // The server calls this from its own threads while the test moves the time, hence the atomic.
    // The lambda points into the fixture, which must outlive the running server.
    options.clock = [this] { return Instant{} + std::chrono::milliseconds(clock_ms_.load()); };
    options.bind_address = asio::ip::make_address("127.0.0.1");
    options.handshake_time_limit = handshake_limit();
    // Long enough that a loaded machine still delivers the phone's frame before it runs out.
    options.sas_answer_time_limit = 3s;
    ServerConfig config;
    config.name = "Test Desk";
    // Port 0 lets the system pick a free one; tests read the real ports from the server
    // afterwards.
    config.tcp_port = 0;
    config.udp_port = 0;
    auto created = new_server(std::move(config), std::move(store), input_.first, options);
    ASSERT_TRUE(created) << created.error().text;
    server_ = created.value();
    // A receiver gets only what is sent after it subscribes, so this comes before the start.
    // Waiting for ListenerChanged then holds the test back until the listener has reported.
    events_ = server_->subscribe_events();
    ASSERT_TRUE(running_.start(server_));
    (void)next<events::ListenerChanged>();
  }

  void TearDown() override {
    // The store writes into the folder in the background, so the server stops before the folder
    // goes.
    running_.stop();
    std::filesystem::remove_all(folder_);
  }

  // Generous, so that a loaded machine never runs into it; one fixture below shortens it.
  virtual std::chrono::milliseconds handshake_limit() const { return 6s; }

  void advance(std::chrono::milliseconds by) { clock_ms_ += by.count(); }

  // The local address is the one the phone connects from. Different 127.0.0.x addresses let one
  // machine play several phones against the limits per address.
  sim::ConnectOptions from(const std::string& local = "127.0.0.1") {
    return testing::connect_options(*server_, local);
  }

  std::unique_ptr<sim::Connection> connect(const std::string& local = "127.0.0.1") {
    auto conn = sim::Connection::open(from(local));
    EXPECT_TRUE(conn) << (conn ? "" : conn.error().text);
    return conn ? std::move(conn).value() : nullptr;
  }

  // The next event of type E, skipping others; fails the test after 5 s.
  template <class E>
  std::optional<E> next(std::chrono::milliseconds limit = 5s) {
    // One deadline covers the whole search, so a stream of other events cannot stretch it. Skipped
    // events are lost to later calls, which means a test must ask for events in the order they are
    // published.
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      auto event = events_.wait_until(until);
      if (!event)
        continue;
      if (auto* e = std::get_if<E>(&*event))
        return *e;
    }
    ADD_FAILURE() << "no such event";
    return std::nullopt;
  }

  // Every event published so far.
  std::vector<ServerEvent> drain() {
    std::vector<ServerEvent> out;
    // Stops at the first 50 ms without an event. Tests use it to collect what came and also to
    // empty the queue before the step they care about.
    while (auto event = events_.wait_for(50ms))
      out.push_back(*event);
    return out;
  }

  // A code attempt whose reveal does not match its commitment.
  nlohmann::json failed_code_attempt(const std::string& local) {
    auto conn = connect(local);
    auto phone = sim::SimPhone::random();
    auto hello = sim::say_hello(*conn, phone);
    if (!hello.refusal.is_null())
      return hello.refusal;
    EXPECT_TRUE(conn->send_json(8, {{"c", to_hex(sha256("one"))}}));
    auto frame = conn->read();
    // Type 6 is a refusal: the attempt ended before the reveal, and that refusal is the result.
    // Null stands for no frame at all.
    if (!frame || frame->type == 6)
      return frame ? frame->json() : nlohmann::json();
    // Commitment and reveal come from different texts, so an attempt that gets this far fails its
    // check.
    EXPECT_TRUE(conn->send_json(10, {{"r", to_hex(sha256("two"))}}));
    auto refusal = conn->read();
    return refusal ? refusal->json() : nlohmann::json();
  }

  std::filesystem::path folder_;
  // Milliseconds on the server's clock. Without a call to advance, pairing time stands still
  // however long the test takes.
  std::atomic<std::int64_t> clock_ms_{1'000'000};
  std::pair<input::InputSender, input::InputReceiver> input_ = input::make_input_channel();
  std::shared_ptr<Server> server_;
  BroadcastReceiver<ServerEvent> events_ = BroadcastReceiver<ServerEvent>();
  // Declared after the server and the clock, so it is destroyed before them.
  testing::RunningServer running_;
};

TEST_F(LinkTest, CodePairingThenTheTokenProvesThePhone) {
  open_pairing_window(*server_, false);
  auto phone = sim::SimPhone::random("Pixel 8");
  phone.auto_idle = true;
  auto conn = connect();
  std::promise<std::string> shown;
  // pair_by_code waits for the user's answer, so it runs on its own thread while this one plays
  // the user.
  auto pairing = std::async(std::launch::async, [&] {
    return sim::pair_by_code(*conn, phone, [&](const std::string& code) { shown.set_value(code); });
  });
  auto requested = next<events::SasRequested>();
  ASSERT_TRUE(requested);
  EXPECT_EQ(requested->name, "Pixel 8");
  // The phone and the server each work the code out for themselves; equal texts show that they
  // agree on the number and its spacing. The future also waits until the phone has got that far.
  EXPECT_EQ(requested->code, shown.get_future().get());
  answer_pending_sas(*server_, requested->request_id, true);
  // Once this returns, the pairing thread is done with `conn`, and the test may use it again.
  auto outcome = pairing.get();
  EXPECT_EQ(outcome.hello_reply["auto_idle"], true);
  ASSERT_TRUE(outcome.token) << outcome.refusal.dump() << outcome.error;
  EXPECT_EQ(outcome.token->size(), 64u);
  auto result = next<events::PairingResult>();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->result, "paired");
  EXPECT_EQ(result->method, "code");
  {
    // The block gives the lock back before the reconnect, which the server could not handle
    // without it.
    auto state = server_->lock_state();
    ASSERT_EQ(state->phones.phones().size(), 1u);
    EXPECT_EQ(state->phones.phones()[0].token, *outcome.token);
    EXPECT_TRUE(state->pending.empty());
  }
  conn->close();

  auto again = connect();
  auto known = sim::connect_known(*again, phone, *outcome.token);
  EXPECT_TRUE(known.accepted) << known.refusal.dump();
  EXPECT_EQ(known.hello_reply["auto_idle"], true);

  // A wrong proof: refused, and the address backs off for 1 s, then 2 s.
  // Refusals arrive as soon as they are sent; a long settle only makes a slow one count.
  constexpr auto refusal_wait = 3000ms;
  auto wrong = sim::connect_known(*connect(), phone, *outcome.token, true, refusal_wait);
  EXPECT_EQ(wrong.refusal, nlohmann::json::parse(R"({"error":"not_paired"})"));
  EXPECT_EQ(next<events::Refused>()->code, "not_paired");
  // The right proof is refused too while the address is blocked. The first wrong proof at 0 s
  // blocks until 1 s; the second, at 1 s, blocks for 2 s, so the right one fails at 2 s and passes
  // at 3 s. The refused try at 2 s does not lengthen the wait.
  auto blocked = sim::connect_known(*connect(), phone, *outcome.token, false, refusal_wait);
  EXPECT_EQ(blocked.refusal, nlohmann::json::parse(R"({"error":"rate_limited"})"));
  advance(1s);
  EXPECT_EQ(sim::connect_known(*connect(), phone, *outcome.token, true, refusal_wait).refusal,
            nlohmann::json::parse(R"({"error":"not_paired"})"));
  advance(1s);
  auto still = sim::connect_known(*connect(), phone, *outcome.token, false, refusal_wait);
  EXPECT_EQ(still.refusal, nlohmann::json::parse(R"({"error":"rate_limited"})"));
  advance(1s);
  auto accepted = sim::connect_known(*connect(), phone, *outcome.token);
  EXPECT_TRUE(accepted.accepted) << accepted.refusal.dump();
}

TEST_F(LinkTest, ConfirmationDeclinedInterruptedOrUnanswered) {
  open_pairing_window(*server_, false);
  struct Case {
    const char* what;
    std::function<void(std::uint64_t)> act;  // on the test's thread, once the code is asked for
    bool phone_pings;  // the phone sends a ping right after its last pairing frame
    const char* refusal;
  };
  // Each case leaves a confirmation code waiting until one thing ends it. Only the limit running
  // out gives "timeout"; a declining user, an early frame from the phone and a closed window all
  // read as "denied".
  std::vector<Case> cases = {
      {"user says no", [&](std::uint64_t id) { answer_pending_sas(*server_, id, false); }, false,
       "denied"},
      {"phone sends a ping", [](std::uint64_t) {}, true, "denied"},
      {"nobody answers", [](std::uint64_t) {}, false, "timeout"},
      {"the window closes", [&](std::uint64_t) { close_pairing_window(*server_); }, false,
       "denied"},
  };
  int next_address = 10;
  for (auto& c : cases) {
    // Opened for each case, so that none depends on how the one before left the window.
    open_pairing_window(*server_, false);
    // Each case from its own address: one address gets 3 attempts per window.
    auto conn = connect("127.0.0." + std::to_string(next_address++));
    // The connection is used by the pairing thread only: TLS streams are not for two threads.
    auto pairing = std::async(std::launch::async, [&] {
      return sim::pair_by_code(*conn, sim::SimPhone::random(), [&](const std::string&) {
        if (c.phone_pings)
          (void)conn->send(32, {});
      });
    });
    // The code must have been asked for before the case acts, since the answer needs its request
    // id.
    auto requested = next<events::SasRequested>();
    ASSERT_TRUE(requested) << c.what;
    c.act(requested->request_id);
    auto outcome = pairing.get();
    EXPECT_EQ(outcome.refusal, nlohmann::json({{"error", c.refusal}}))
        << c.what << ": " << outcome.error;
    // The same id tells the user interface which prompt to take down. This is asked for before
    // Refused because `next` throws away what it skips.
    EXPECT_EQ(next<events::SasWithdrawn>()->request_id, requested->request_id) << c.what;
    EXPECT_EQ(next<events::Refused>()->code, c.refusal) << c.what;
  }
}

TEST_F(LinkTest, QrPairingAndAStaleLink) {
  open_pairing_window(*server_, false);
  auto link = pairing_link(*server_, {"127.0.0.1:" + std::to_string(server_->tcp_port.load())});
  ASSERT_TRUE(link);
  // Fingerprint and name are read from the link alone, before any connection is made.
  auto info = sim::read_pairing_link(*link);
  ASSERT_TRUE(info);
  EXPECT_EQ(to_hex(info->fingerprint), server_->fingerprint_hex());
  EXPECT_EQ(info->name, "Test Desk");

  auto phone = sim::SimPhone::random();
  auto outcome = sim::pair_by_qr(*connect(), phone, *link);
  ASSERT_TRUE(outcome.token) << outcome.refusal.dump() << outcome.error;
  auto result = next<events::PairingResult>();
  EXPECT_EQ(result->result, "paired");
  EXPECT_EQ(result->method, "qr");

  // A link of a window that was closed and reopened no longer proves anything.
  open_pairing_window(*server_, false);
  // The link needs no address here, because the phone's connection is opened separately.
  auto stale = pairing_link(*server_, {});
  close_pairing_window(*server_);
  open_pairing_window(*server_, false);
  auto refused = sim::pair_by_qr(*connect(), sim::SimPhone::random(), *stale);
  // A window is open at this point, so the refusal is about the proof: the link belongs to the
  // window before it.
  EXPECT_EQ(refused.refusal, nlohmann::json::parse(R"({"error":"bad_proof"})"));
  EXPECT_EQ(next<events::Refused>()->code, "bad_proof");

  // Without a window, a QR proof is refused as closed.
  advance(5s);
  // The 5 s carry the address past the back-off of the bad proof above, which could otherwise
  // answer "rate_limited" instead.
  close_pairing_window(*server_);
  auto closed = sim::pair_by_qr(*connect(), sim::SimPhone::random(), *link);
  EXPECT_EQ(closed.refusal, nlohmann::json::parse(R"({"error":"pairing_closed"})"));
}

TEST_F(LinkTest, RefusalFramesAndEvents) {
  struct Case {
    const char* what;
    std::function<void(sim::Connection&)> send;
    const char* payload;
    const char* event;  // none for "protocol"
  };
  // The version goes in as raw JSON, so a case can send 3.0: a float is refused as an older phone
  // although its value equals the accepted 3.
  auto hello_with = [](nlohmann::json version) {
    auto phone = sim::SimPhone::random();
    phone.version = std::move(version);
    return phone.hello();
  };
  std::vector<Case> cases = {
      {"version 4", [&](sim::Connection& c) { (void)c.send_json(1, hello_with(4)); },
       R"({"error":"version","max":3,"min":3})", "version_phone_newer"},
      {"version 3.0", [&](sim::Connection& c) { (void)c.send_json(1, hello_with(3.0)); },
       R"({"error":"version","max":3,"min":3})", "version_phone_older"},
      {"first frame of another type",
       [&](sim::Connection& c) { (void)c.send_json(5, sim::SimPhone::random().hello()); },
       R"({"error":"protocol"})", nullptr},
      {"upper-case id",
       [&](sim::Connection& c) {
         auto phone = sim::SimPhone::random();
         for (auto& ch : phone.id)
           ch = static_cast<char>(std::toupper(ch));
         // A random id may hold digits only, which upper-casing leaves alone; this makes sure of
         // at least one capital letter.
         phone.id[0] = 'A';
         (void)c.send_json(1, phone.hello());
       },
       R"({"error":"protocol"})", nullptr},
      {"second frame of another type",
       [&](sim::Connection& c) {
         (void)c.send_json(1, sim::SimPhone::random().hello());
         (void)c.read();
         (void)c.send(5, {});
       },
       R"({"error":"protocol"})", nullptr},
      {"commitment without a window",
       [&](sim::Connection& c) {
         (void)c.send_json(1, sim::SimPhone::random().hello());
         (void)c.read();
         (void)c.send_json(8, {{"c", std::string(64, 'a')}});
       },
       R"({"error":"pairing_closed"})", "pairing_closed"},
  };
  for (auto& c : cases) {
    auto conn = connect();
    c.send(*conn);
    auto frame = conn->read();
    ASSERT_TRUE(frame) << c.what;
    EXPECT_EQ(frame->type, 6) << c.what;
    // Compared as text and not as parsed JSON, so key order and spacing count as well.
    EXPECT_EQ(std::string(frame->payload.begin(), frame->payload.end()), c.payload) << c.what;
    EXPECT_TRUE(conn->wait_closed()) << c.what;
    // Gathered after the connection has closed. Comparing the whole list shows that a case
    // publishes exactly one Refused, or none for "protocol".
    std::vector<std::string> refused;
    for (auto& event : drain()) {
      if (auto* r = std::get_if<events::Refused>(&event))
        refused.push_back(r->code);
    }
    EXPECT_EQ(refused, c.event ? std::vector<std::string>{c.event} : std::vector<std::string>{})
        << c.what;
  }
}

class ShortDeadlineTest : public LinkTest {
 protected:
  // SetUp calls this after construction, when the virtual call reaches the override; a call from
  // the base constructor would not.
  std::chrono::milliseconds handshake_limit() const override { return 1s; }
};

TEST_F(ShortDeadlineTest, SilentPhonesAreClosedAtTheDeadline) {
  // Silent before TLS: closed without a frame or an event.
  auto start = std::chrono::steady_clock::now();
  // Stops after the TCP connect, so the limit has to cover the time before TLS begins.
  auto tcp_only = sim::Connection::open_tcp(from());
  ASSERT_TRUE(tcp_only);
  EXPECT_TRUE((*tcp_only)->wait_closed());
  auto took = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the server waited for its 1 s limit and did not close at once. The
  // upper one leaves room for a slow machine.
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 5s);
  for (auto& event : drain())
    EXPECT_FALSE(std::holds_alternative<events::Refused>(event));

  // Silent after TLS: the hello read times out, which is a refusal like any other.
  auto tls = connect();
  // The read waits longer than the server's limit, so the refusal arrives before the test gives
  // up.
  auto frame = tls->read(std::chrono::milliseconds(4000));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->json(), nlohmann::json::parse(R"({"error":"timeout"})"));
  EXPECT_EQ(next<events::Refused>()->code, "timeout");
}

TEST_F(LinkTest, AThirdConnectionFromOneAddressEvictsTheOldest) {
  auto first = connect("127.0.0.2");
  auto second = connect("127.0.0.2");
  auto other = connect("127.0.0.3");
  auto third = connect("127.0.0.2");
  ASSERT_TRUE(first && second && third && other);
  EXPECT_TRUE(first->wait_closed());
  // The survivors still complete their handshakes.
  auto reply = sim::say_hello(*second, sim::SimPhone::random());
  EXPECT_FALSE(reply.hello_reply.is_null());
  reply = sim::say_hello(*other, sim::SimPhone::random());
  EXPECT_FALSE(reply.hello_reply.is_null());
  // Eviction is silent: the phone sees its connection close, and no Refused is published.
  for (auto& event : drain())
    EXPECT_FALSE(std::holds_alternative<events::Refused>(event));
}

TEST_F(LinkTest, ANinthUnclaimedConnectionEvictsTheOldest) {
  std::vector<std::unique_ptr<sim::Connection>> conns;
  for (int i = 0; i < 9; ++i) {
    conns.push_back(connect("127.0.0." + std::to_string(21 + i)));
    ASSERT_TRUE(conns.back());
  }
  EXPECT_TRUE(conns[0]->wait_closed());
  auto reply = sim::say_hello(*conns[1], sim::SimPhone::random());
  EXPECT_FALSE(reply.hello_reply.is_null());
  {
    auto state = server_->lock_state();
    // Nine were opened and one was evicted. The connection that has just had its hello answered
    // still counts as pending.
    EXPECT_EQ(state->pending.size(), 8u);
  }
}

TEST_F(LinkTest, CodeAttemptLimitsPerAddressAndPerWindow) {
  open_pairing_window(*server_, false);
  const nlohmann::json bad_proof = {{"error", "bad_proof"}};
  // Three addresses with three failures each make nine attempts, one short of the window's ten.
  // The loop moves the clock by 45 s, which the window outlasts.
  for (const char* address : {"127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(failed_code_attempt(address), bad_proof) << address << " " << i;
      advance(5s);  // past the back-off, which grows 1, 2, 4 s
    }
  }
  // The back-off is over, so this refusal comes from the three attempts an address gets per
  // window. It does not use up the tenth attempt, which goes to `held`.
  EXPECT_EQ(failed_code_attempt("127.0.0.3"), nlohmann::json({{"error", "rate_limited"}}));

  // The tenth attempt stays in flight while an eleventh arrives.
  auto held = connect("127.0.0.6");
  ASSERT_FALSE(sim::say_hello(*held, sim::SimPhone::random()).hello_reply.is_null());
  ASSERT_TRUE(held->send_json(8, {{"c", to_hex(sha256("x"))}}));
  auto nonce = held->read();
  // The type 9 answer shows that the commitment was accepted, so this attempt counts and stays
  // open.
  ASSERT_TRUE(nonce && nonce->type == 9);
  (void)drain();
  // The phone hears only "pairing_closed", while the event names the limit. The queue was emptied
  // just before, so the next Refused belongs to this attempt.
  EXPECT_EQ(failed_code_attempt("127.0.0.7"), nlohmann::json({{"error", "pairing_closed"}}));
  EXPECT_EQ(next<events::Refused>()->code, "pairing_limit");
  // The window stays open while the tenth attempt can still succeed.
  EXPECT_TRUE(is_pairing_open(*server_));

  // Its release ends the window with "limit".
  ASSERT_TRUE(held->send_json(10, {{"r", to_hex(sha256("y"))}}));
  auto refusal = held->read();
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->json(), bad_proof);
  auto ended = next<events::PairingResult>();
  ASSERT_TRUE(ended);
  // The failed tenth attempt lets go of its PairingAttempt, and that ends the window. No method is
  // given, since no phone was paired.
  EXPECT_EQ(ended->result, "limit");
  EXPECT_FALSE(ended->method);
  // With `true` the call respects the limit that was reached, so the window stays shut.
  open_pairing_window(*server_, true);
  EXPECT_FALSE(is_pairing_open(*server_));
}

TEST_F(LinkTest, DiscoveryAnswers) {
  const auto udp = server_->udp_port.load();
  auto request = sim::discovery_request();
  auto closed = sim::discover("127.0.0.1", udp, request);
  ASSERT_TRUE(closed) << closed.error().text;
  // With no window open, the answer leaves the computer's name out. The whole text is compared,
  // key order included.
  EXPECT_EQ(*closed, R"({"app":"orvanel","id":")" + server_->host_id() +
                         R"(","kind":"mac","pair":false,"port":)" +
                         std::to_string(server_->tcp_port.load()) + R"(,"v":3})");

  std::string name;
  // 60 characters pass the limit of 64 for a name but take 120 bytes, too many beside the other
  // fields in an answer under 128 bytes, so the name must be cut.
  for (int i = 0; i < 60; ++i)
    name += "\xc3\xa9";  // "é": two bytes each
  server_->set_computer_name(name);
  open_pairing_window(*server_, false);
  auto open = sim::discover("127.0.0.1", udp, request);
  ASSERT_TRUE(open);
  EXPECT_LT(open->size(), 128u);
  auto parsed = nlohmann::json::parse(*open);
  EXPECT_EQ(parsed["pair"], true);
  std::string shown = parsed["name"];
  EXPECT_FALSE(shown.empty());
  // An even size means the cut fell between two characters and not inside one. The next check
  // shows that what is left is the start of the name.
  EXPECT_EQ(shown.size() % 2, 0u);
  EXPECT_EQ(name.substr(0, shown.size()), shown);

  auto longer = request;
  // One byte too many makes the request invalid, and it gets no answer at all, so the 300 ms run
  // out.
  longer.push_back(0);
  EXPECT_FALSE(sim::discover("127.0.0.1", udp, longer, 300ms));
  // The same request that was answered above now goes unanswered.
  server_->discovery_enabled = false;
  EXPECT_FALSE(sim::discover("127.0.0.1", udp, request, 300ms));
}

}  // namespace
}  // namespace ov

namespace ov {
namespace {

TEST(ListenerRetryTest, ComesUpOnceItsPortIsFree) {
  auto folder =
      std::filesystem::temp_directory_path() / ("ov-link-retry-" + to_hex(random_vector(6)));
  std::filesystem::create_directories(folder);
  asio::io_context io;
  // Holds a port picked by the system, so the listener below cannot bind it until the holder is
  // closed.
  asio::ip::tcp::acceptor holder(io, {asio::ip::make_address("127.0.0.1"), 0});
  ServerConfig config;
  // A fixed port is the point here: with 0 the system would find a free one and no run would fail.
  config.tcp_port = holder.local_endpoint().port();
  config.udp_port = 0;
  ServerOptions options;
  options.bind_address = asio::ip::make_address("127.0.0.1");
  options.listener_retry = 50ms;
  PhoneStore store(folder, std::make_unique<FixedKeySealer>(random_vector(32)));
  auto server =
      std::move(new_server(config, std::move(store), input::make_input_channel().first, options))
          .value();
  open_pairing_window(*server, false);
  std::atomic<int> stops{0};
  asio::co_spawn(io, run_server(server, [&] { ++stops; }), asio::detached);
  std::thread runtime([&] { io.run(); });
  // Waits up to 2 s for three stopped runs, which have pauses of 50 ms between them.
  for (int i = 0; i < 200 && stops < 3; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_GE(stops.load(), 3);
  EXPECT_FALSE(server->listening);
  EXPECT_FALSE(is_pairing_open(*server));  // every stopped run closes the window
  // The acceptor belongs to `io`, which the runtime thread is running, so it is closed there and
  // not from this thread.
  asio::post(io, [&] { holder.close(); });
  for (int i = 0; i < 200 && !server->listening; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(server->listening);
  EXPECT_EQ(server->tcp_port.load(), config.tcp_port);
  // The listener would go on running, so `io` is stopped from outside. The join comes before
  // `stops` and the other locals used by that thread go away.
  io.stop();
  runtime.join();
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace ov
