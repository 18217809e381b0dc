// Frames over a real loopback TLS connection: the server side is the desktop, the client side
// stands in for the phone and writes raw bytes with blocking calls from its own thread.
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <poll.h>

#include <openssl/ssl.h>
#include <asio/read.hpp>
#include <asio/ssl/context.hpp>
#include <asio/write.hpp>

#include "async/select.h"
#include "async/selector.h"
#include "async/test_run.h"
#include "frame/frame_reader.h"
#include "frame/frame_writer.h"
#include "tls/testing/tls_pair_test.h"

namespace ov {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

Bytes pattern(std::size_t n, std::uint8_t seed = 0) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i)
    b[i] = static_cast<std::uint8_t>(seed + i * 7);
  return b;
}

class FrameOverTls : public tls_testing::TlsPairTest {
 protected:
  // One TLS record per call.
  void client_write(const Bytes& bytes) { asio::write(client(), asio::buffer(bytes)); }

  template <class T>
  T run(asio::awaitable<T> task) {
    return testing::run_coroutine(io_, std::move(task));
  }

  // Spins until the server's socket holds at least `n` bytes; the loopback hands them over
  // almost at once.
  void wait_until_server_socket_holds(std::size_t n) {
    for (int i = 0; i < 100000 && server().next_layer().available() < n; ++i)
      std::this_thread::yield();
    ASSERT_GE(server().next_layer().available(), n);
  }
};

TEST_F(FrameOverTls, OneBytePerTlsRecordYieldsOneFrame) {
  const Bytes frame = encode_frame(frame_type::hid_report, pattern(10));
  std::thread phone([&] {
    for (std::uint8_t b : frame)
      client_write({b});
    client_write(encode_frame(frame_type::ping, {}));
  });
  FrameReader reader;
  auto first = run(read_frame(reader, server()));
  auto second = run(read_frame(reader, server()));
  phone.join();
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(*first, (Frame{frame_type::hid_report, pattern(10)}));
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, (Frame{frame_type::ping, {}}));
}

TEST_F(FrameOverTls, ReadAbandonedAfterTwoHeaderBytesResumesTheSameFrame) {
  const Bytes frame = encode_frame(frame_type::text, pattern(300));
  client_write({frame.begin(), frame.begin() + 2});
  FrameReader reader;
  Ticker tick(io_.get_executor(), 1ms);
  // Each pass that the ticker wins abandons the pending read; the reader keeps what arrived.
  int passes = 0;
  while (reader.header_bytes() < 2 && passes < 10000) {
    auto ev = run(select_from(1, FrameRead(reader, server()), tick));
    ASSERT_EQ(ev.index(), 1u);
    ++passes;
  }
  ASSERT_EQ(reader.header_bytes(), 2u);
  EXPECT_FALSE(reader.ready());

  client_write({frame.begin() + 2, frame.end()});
  auto r = run(read_frame(reader, server()));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (Frame{frame_type::text, pattern(300)}));
  EXPECT_EQ(reader.header_bytes(), 0u);
}

// Frames of random sizes in records of random sizes, read while a fast ticker keeps winning
// and cancelling (select) or interrupting (Selector) the read at arbitrary points.
struct RaceCase {
  const char* name;
  FrameReader::Mode mode;
  bool selector;
};

class FrameRace : public FrameOverTls, public ::testing::WithParamInterface<RaceCase> {};

TEST_P(FrameRace, ReadsRacedAgainstATickerLoseNoByte) {
  std::mt19937 rng(7);
  std::vector<Frame> sent;
  Bytes wire;
  for (int i = 0; i < 150; ++i) {
    Frame f{static_cast<std::uint8_t>(i), pattern(rng() % 3000, static_cast<std::uint8_t>(i))};
    if (i % 10 == 0)
      f.payload.clear();
    if (i % 3 == 1)
      f.payload.resize(rng() % 12);  // small frames, several to one read ahead
    const Bytes bytes = encode_frame(f.type, f.payload);
    wire.insert(wire.end(), bytes.begin(), bytes.end());
    sent.push_back(std::move(f));
  }
  std::thread phone([&] {
    std::mt19937 split(11);
    for (std::size_t at = 0; at < wire.size();) {
      const std::size_t n = std::min<std::size_t>(1 + split() % 700, wire.size() - at);
      client_write({wire.begin() + at, wire.begin() + at + n});
      at += n;
    }
  });
  std::vector<Frame> received;
  int ticks = 0;
  const RaceCase c = GetParam();
  run([&]() -> asio::awaitable<void> {
    FrameReader reader(c.mode);
    Ticker tick(io_.get_executor(), 200us);
    Selector<2> wait;
    while (received.size() < sent.size()) {
      std::optional<std::variant<FrameRead::value_type, Unit>> next;
      if (c.selector)
        next.emplace(co_await wait.next(FrameRead(reader, server()), tick));
      else
        next.emplace(co_await select(FrameRead(reader, server()), tick));
      auto& ev = *next;
      if (ev.index() == 1) {
        ++ticks;
        continue;
      }
      auto frame = std::move(std::get<0>(ev));
      if (!frame) {
        ADD_FAILURE() << frame.error().message();
        break;
      }
      received.push_back(std::move(frame).value());
    }
    co_await wait.cancel();
  }());
  phone.join();
  EXPECT_EQ(received, sent);
  EXPECT_GT(ticks, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Readers, FrameRace,
    ::testing::Values(RaceCase{"Exact", FrameReader::Mode::exact, false},
                      RaceCase{"ReadAhead", FrameReader::Mode::read_ahead, false},
                      RaceCase{"ReadAheadKeptWaits", FrameReader::Mode::read_ahead, true}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(FrameOverTls, EmptyPayloadIsThreeBytes) {
  auto w = run(write_frame(server(), frame_type::goodbye, {}));
  ASSERT_TRUE(w);
  auto w2 = run(write_frame(server(), frame_type::pong, pattern(2)));
  ASSERT_TRUE(w2);
  Bytes got(3 + 5);
  asio::read(client(), asio::buffer(got));
  EXPECT_EQ(got, (Bytes{frame_type::goodbye, 0, 0, frame_type::pong, 0, 2, 0, 7}));

  // Reading one returns at once, without touching the frame behind it.
  client_write({frame_type::goodbye, 0, 0, frame_type::ping, 0});
  FrameReader reader;
  auto r = run(read_frame(reader, server()));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (Frame{frame_type::goodbye, {}}));
  EXPECT_EQ(reader.header_bytes(), 0u);
}

TEST_F(FrameOverTls, LargestPayloadBothWays) {
  const Bytes payload = pattern(max_frame_payload, 3);
  std::thread phone([&] { client_write(encode_frame(frame_type::preset, payload)); });
  FrameReader reader;
  auto in = run(read_frame(reader, server()));
  phone.join();
  ASSERT_TRUE(in);
  EXPECT_EQ(in->payload, payload);

  Bytes got(3 + max_frame_payload);
  std::thread reader_side([&] { asio::read(client(), asio::buffer(got)); });
  auto w = run(write_frame(server(), frame_type::preset, payload));
  reader_side.join();
  ASSERT_TRUE(w);
  EXPECT_EQ(got[0], frame_type::preset);
  EXPECT_EQ(got[1], 0xFF);
  EXPECT_EQ(got[2], 0xFF);
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), got.begin() + 3));
}

struct EndCase {
  const char* name;
  std::size_t bytes_before_end;  // of a frame with a 100-byte payload
  bool tls_close_notify;         // else the TCP stream just ends (FIN without close notify)
};

class StreamEnd : public FrameOverTls, public ::testing::WithParamInterface<EndCase> {
 protected:
  // Sends the first bytes of a frame and ends the stream, while `read` runs on the server.
  template <class T>
  T end_stream_during(asio::awaitable<T> read) {
    const EndCase& c = GetParam();
    const Bytes frame = encode_frame(frame_type::hid_report, pattern(100));
    if (c.bytes_before_end > 0)
      client_write({frame.begin(), frame.begin() + static_cast<long>(c.bytes_before_end)});
    std::thread phone([&] {
      std::error_code ec;
      if (c.tls_close_notify) {
        client().shutdown(ec);  // returns once the server side closes below
      } else {
        client().next_layer().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
      }
    });
    T out = run(std::move(read));
    std::error_code ignored;
    server().next_layer().close(ignored);
    phone.join();
    return out;
  }
};

TEST_P(StreamEnd, IsAnUnexpectedEnd) {
  FrameReader reader;
  auto r = end_stream_during(read_frame(reader, server()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), make_error_code(FrameErrc::unexpected_end)) << r.error().message();
}

TEST_P(StreamEnd, IsProtocolUnderATimeLimit) {
  auto r = end_stream_during(read_frame_before(server(), 10s));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "protocol");
}

INSTANTIATE_TEST_SUITE_P(Table, StreamEnd,
                         ::testing::Values(EndCase{"before_a_frame", 0, true},
                                           EndCase{"after_1_header_byte", 1, true},
                                           EndCase{"after_2_header_bytes", 2, false},
                                           EndCase{"inside_the_payload", 50, true},
                                           EndCase{"inside_the_payload_tcp", 50, false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(FrameOverTls, ReadBeforeWithNoTimeLeft) {
  auto nothing = run(read_frame_before(server(), 0s));
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().text, "timeout");

  // A whole frame that has already arrived is still returned.
  ASSERT_EQ(SSL_version(server().native_handle()), TLS1_3_VERSION);
  const Bytes frame = encode_frame(frame_type::hello, pattern(40));
  client_write(frame);
  wait_until_server_socket_holds(frame.size() + 22);  // one TLS 1.3 record: 5 + data + 1 + 16
  auto whole = run(read_frame_before(server(), -1s));
  ASSERT_TRUE(whole) << whole.error().text;
  EXPECT_EQ(*whole, (Frame{frame_type::hello, pattern(40)}));

  // A partial one is not, and is dropped.
  client_write({frame.begin(), frame.begin() + 10});
  wait_until_server_socket_holds(10 + 22);
  auto partial = run(read_frame_before(server(), 0s));
  ASSERT_FALSE(partial);
  EXPECT_EQ(partial.error().text, "timeout");
}

TEST_F(FrameOverTls, StreamEndingOnceTheTimeIsUpIsATimeout) {
  // The end is already there when the read looks, but it came after the time was up.
  client_write({frame_type::hello, 0});
  std::error_code ec;
  client().next_layer().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  pollfd ready{server().next_layer().native_handle(), POLLRDHUP, 0};
  ASSERT_EQ(::poll(&ready, 1, 5000), 1);
  for (const auto left : {std::chrono::nanoseconds(0), std::chrono::nanoseconds(-1),
                          std::chrono::nanoseconds(1)}) {
    auto late = run(read_frame_before(server(), left));
    ASSERT_FALSE(late) << left.count();
    EXPECT_EQ(late.error().text, "timeout") << left.count();
  }
}

TEST_F(FrameOverTls, ReadBeforeWaitsForTheFrameOrTheTime) {
  const Bytes frame = encode_frame(frame_type::proof, pattern(64));
  std::thread phone([&] { client_write(frame); });
  auto in_time = run(read_frame_before(server(), 10s));
  phone.join();
  ASSERT_TRUE(in_time) << in_time.error().text;
  EXPECT_EQ(*in_time, (Frame{frame_type::proof, pattern(64)}));

  client_write({frame.begin(), frame.begin() + 20});
  auto late = run(read_frame_before(server(), 30ms));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text, "timeout");
}

TEST_F(FrameOverTls, SendFrameGivesUpWhenThePeerStopsReading) {
  // The phone reads nothing, so the socket buffers fill and a write stalls.
  const Bytes payload = pattern(max_frame_payload);
  std::error_code last;
  int sent = 0;
  for (; sent < 5000; ++sent) {
    auto r = run(send_frame(server(), frame_type::preset, payload, 100ms));
    if (!r) {
      last = r.error();
      break;
    }
  }
  EXPECT_EQ(last, std::make_error_code(std::errc::timed_out));
  EXPECT_GT(sent, 0);
}

TEST(FrameWriter, PayloadOver64KBIsAnInternalFault) {
  EXPECT_EQ(encode_frame(1, pattern(max_frame_payload)).size(), 3 + max_frame_payload);
  const Bytes too_big(max_frame_payload + 1);
  EXPECT_DEATH((void)encode_frame(1, too_big), "frame payload over 64 KB");
  asio::io_context io;
  asio::ssl::context ctx(asio::ssl::context::tls_client);
  TlsStream unconnected(io, ctx);
  // Refused at the call, before any byte could go out.
  EXPECT_DEATH((void)write_frame(unconnected, 1, too_big), "frame payload over 64 KB");
  EXPECT_DEATH((void)send_frame(unconnected, 1, too_big), "frame payload over 64 KB");
}

}  // namespace
}  // namespace ov
