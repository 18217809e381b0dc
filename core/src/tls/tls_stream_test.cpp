// The TLS stream over real loopback connections: both ends are TlsStreams on one io_context
// unless a test says otherwise.
#include "tls/tls_stream.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/address_v4.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include "tls/testing/tls_pair_test.h"
#include "tls/testing/tls_testing.h"

namespace ov {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Gives every index a predictable byte, so a lost, repeated or moved stretch shows up in the
// comparison. Steps of 31 alone would repeat every 256 bytes; adding i / 251 shifts the sequence:
// byte 0 is 0, byte 1 is 31, and byte 256 is 7936 + 1, which wraps to 1 instead of repeating the
// 0.
Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i)
    b[i] = static_cast<std::uint8_t>(i * 31 + i / 251);
  return b;
}

// Tests keep this in a std::optional, so a read that has not completed can be told from one that
// completed with zero bytes and no error.
struct ReadOutcome {
  std::error_code ec;
  std::size_t n = 0;
};

// Writes all of `bytes` with async_write_some, one call after the other.
void write_all(TlsStream& stream, const Bytes& bytes, std::size_t& done, std::error_code& error,
               std::size_t& calls) {
  // The handler holds references to the caller's objects, so `bytes`, `done`, `error` and `calls`
  // must outlive the whole chain, not just this call. Each link starts at `done`; an empty `bytes`
  // makes one empty write that completes without error and ends the chain.
  stream.async_write_some(asio::buffer(bytes.data() + done, bytes.size() - done),
                          [&](std::error_code ec, std::size_t n) {
                            ++calls;
                            done += n;
                            // A success leaves `error` untouched, so a reader and a writer can
                            // share one variable without a later success wiping out a failure. A
                            // failure also ends the chain, leaving `done` at the bytes accepted so
                            // far.
                            if (ec)
                              error = ec;
                            else if (done < bytes.size())
                              write_all(stream, bytes, done, error, calls);
                          });
}

// Reads into `into` until it is full or the stream fails.
void read_all(TlsStream& stream, Bytes& into, std::size_t& done, std::error_code& error) {
  // The buffer offered is just the unfilled tail, so a read can't run past `into`; anything the
  // peer sent beyond it stays in the stream for a later read. As with write_all, the referenced
  // arguments must live until the chain ends.
  stream.async_read_some(asio::buffer(into.data() + done, into.size() - done),
                         [&](std::error_code ec, std::size_t n) {
                           done += n;
                           if (ec)
                             error = ec;
                           else if (done < into.size())
                             read_all(stream, into, done, error);
                         });
}

class TlsStreamPair : public tls_testing::TlsPairTest {
 protected:
  // Sends `bytes` from the client and waits until the server's socket or TLS state holds them.
  void client_sends(const Bytes& bytes) {
    // These locals are referenced by the write handlers. That works because run() below returns
    // once no work is left, which also means the caller must not leave a read pending that nothing
    // will satisfy.
    std::size_t done = 0, calls = 0;
    std::error_code ec;
    write_all(client(), bytes, done, ec, calls);
    // An io_context that has run out of work stays stopped, and run() would then return at once
    // without running the new handlers.
    io_.restart();
    io_.run();
    ASSERT_FALSE(ec) << ec.message();
    // A finished write means the kernel took the bytes, not that they reached the other socket.
    // The count covers raw TLS bytes, and any nonzero value ends the wait; the bound keeps it from
    // spinning forever.
    for (int i = 0; i < 100000 && server().next_layer().available() == 0; ++i)
      std::this_thread::yield();
  }

  // Reads exactly got.size() bytes on the server's end.
  std::error_code server_reads(Bytes& got) {
    // On an error, `got` may be partly filled, so callers check the returned code before they
    // compare contents.
    std::size_t done = 0;
    std::error_code ec;
    read_all(server(), got, done, ec);
    io_.restart();
    io_.run();
    return ec;
  }
};

TEST_F(TlsStreamPair, EchoesBothWays) {
  const Bytes ping = pattern(100), pong = pattern(3000);
  Bytes server_got(ping.size()), client_got(pong.size());
  std::size_t server_done = 0, client_done = 0, wrote_ping = 0, wrote_pong = 0, calls = 0;
  std::error_code ec;
  // The read starts before anything is sent, so it has to wait on the socket and be resumed when
  // the ping arrives, rather than finding its data at once.
  read_all(server(), server_got, server_done, ec);
  write_all(client(), ping, wrote_ping, ec, calls);
  io_.run();
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(server_got, ping);

  // The client has read nothing since the handshake, so this read must also get past the session
  // tickets the server sent before it reaches the pong.
  read_all(client(), client_got, client_done, ec);
  write_all(server(), pong, wrote_pong, ec, calls);
  io_.restart();
  io_.run();
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(client_got, pong);
}

TEST(TlsStream, AsyncHandshakeBothSidesOnOneThread) {
  asio::io_context io;
  auto server_ctx = tls_testing::make_server_context();
  ASSERT_TRUE(server_ctx) << server_ctx.error().text;
  auto client_ctx = tls_testing::make_client_context();
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  TlsStream server(io, **server_ctx);
  TlsStream client(io, *client_ctx);
  // A blocking connect before accept works on one thread because the kernel completes the TCP
  // connection in the listening socket's backlog. The TLS handshakes can't be done that way: each
  // needs the other to make progress, so both are started before run().
  client.next_layer().connect(acceptor.local_endpoint());
  acceptor.accept(server.next_layer());

  std::optional<std::error_code> server_ec, client_ec;
  server.async_handshake(TlsStream::server, [&](std::error_code ec) { server_ec = ec; });
  client.async_handshake(TlsStream::client, [&](std::error_code ec) { client_ec = ec; });
  io.run();
  ASSERT_TRUE(server_ec && client_ec);
  EXPECT_FALSE(*server_ec) << server_ec->message();
  EXPECT_FALSE(*client_ec) << client_ec->message();
  EXPECT_NE(SSL_version(server.native_handle()), 0);

  const std::string text = "after the handshake";
  // Blocking calls on both ends of one thread work here because the short text fits in the socket
  // buffers: the write returns before the server reads.
  asio::write(client, asio::buffer(text));
  std::string got(text.size(), '\0');
  std::error_code ec;
  asio::read(server, asio::buffer(got), ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(got, text);
}

// The session writes frames while its frame read is pending on the same stream.
TEST_F(TlsStreamPair, ReadAndWriteOutstandingTogether) {
  const Bytes down = pattern(8'000'000);  // more than the loopback's socket buffers hold
  const Bytes up = pattern(5000);
  Bytes server_got(up.size()), client_got(down.size());
  std::size_t server_read = 0, client_read = 0, server_wrote = 0, client_wrote = 0;
  std::size_t server_calls = 0, client_calls = 0;
  std::error_code ec;

  // As after poll_frame: Asio leaves the descriptor in blocking mode once the user flag is
  // cleared. A write that blocked on the full socket would hang this single thread.
  server().next_layer().non_blocking(true);
  server().next_layer().non_blocking(false);
  read_all(server(), server_got, server_read, ec);
  // At no more than 16,384 bytes per TLS record, this takes at least 489 writes. Once the socket
  // is full, the write waits for it to become writable while the read above waits for it to become
  // readable, both on the same stream.
  write_all(server(), down, server_wrote, ec, server_calls);
  // The client answers only once it has everything: the server's read stays pending all along.
  read_all(client(), client_got, client_read, ec);
  asio::steady_timer poll(io_);
  // The lambda calls itself through this std::function and the timer handler refers to it, so it
  // must stay in scope until run() returns.
  std::function<void()> answer_when_done = [&] {
    if (client_read == down.size()) {
      write_all(client(), up, client_wrote, ec, client_calls);
      return;
    }
    // Checked on each round of the poll: the server's read must still be unfinished while its
    // writes go on, or the two would not really overlap.
    EXPECT_EQ(server_read, 0u);
    poll.expires_after(std::chrono::milliseconds(1));
    poll.async_wait([&](std::error_code) { answer_when_done(); });
  };
  // The first call finds client_read at 0 and arms the timer; later rounds run from io_. When the
  // download is complete the timer is not armed again, which lets run() return after the answer is
  // delivered.
  answer_when_done();
  io_.run();

  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(client_got, down);
  EXPECT_EQ(server_got, up);
}

TEST_F(TlsStreamPair, LargeWriteArrivesIntactThroughBlockingReads) {
  const Bytes big = pattern(2'000'000);
  Bytes got(big.size());
  std::error_code read_ec;
  // The reader thread uses the client stream alone and this thread the server stream alone, so no
  // stream is shared. The write is larger than one pass of the socket buffers may hold, so both
  // sides need to wait for each other.
  std::thread reader([&] { asio::read(client(), asio::buffer(got), read_ec); });
  std::size_t done = 0, calls = 0;
  std::error_code ec;
  write_all(server(), big, done, ec, calls);
  io_.run();
  // Joining comes before the checks because `got` and `read_ec` belong to the reader thread until
  // it ends.
  reader.join();
  ASSERT_FALSE(ec) << ec.message();
  ASSERT_FALSE(read_ec) << read_ec.message();
  EXPECT_EQ(done, big.size());
  EXPECT_TRUE(got == big);
}

class CancelledRead : public TlsStreamPair,
                      public ::testing::WithParamInterface<asio::cancellation_type> {};

TEST_P(CancelledRead, EndsWithAbortedAndKeepsLaterBytes) {
  asio::cancellation_signal signal;
  Bytes buffer(64);
  std::optional<ReadOutcome> first;
  server().async_read_some(
      asio::buffer(buffer),
      asio::bind_cancellation_slot(signal.slot(), [&](std::error_code ec, std::size_t n) {
        first = ReadOutcome{ec, n};
      }));
  // poll() runs what is ready without blocking, so the check after it shows that the read is truly
  // waiting; run() here would not return.
  io_.poll();
  ASSERT_FALSE(first);
  signal.emit(GetParam());
  io_.run();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->ec, asio::error::operation_aborted);
  EXPECT_EQ(first->n, 0u);

  // The new read uses another buffer of another size, 40 bytes instead of 64. It must still get
  // everything from the first byte, showing that the aborted read took nothing with it.
  const Bytes later = pattern(40);
  client_sends(later);
  Bytes got(later.size());
  auto ec = server_reads(got);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(got, later);
}

// A read enables total cancellation, which lets all three kinds through. Handshake, write and
// shutdown enable partial cancellation, which filters out `total`, so this list suits reads alone.
INSTANTIATE_TEST_SUITE_P(EveryKind, CancelledRead,
                         ::testing::Values(asio::cancellation_type::terminal,
                                           asio::cancellation_type::partial,
                                           asio::cancellation_type::total));

TEST_F(TlsStreamPair, ReadCancelledAfterBytesArrivedStillDeliversThem) {
  // The bytes reach the socket first; the read then finds them at once, and a cancellation that
  // comes after its completion was queued changes nothing.
  const Bytes sent = pattern(20);
  client_sends(sent);
  asio::cancellation_signal signal;
  Bytes got(sent.size());
  std::optional<ReadOutcome> outcome;
  server().async_read_some(
      asio::buffer(got),
      asio::bind_cancellation_slot(signal.slot(), [&](std::error_code ec, std::size_t n) {
        outcome = ReadOutcome{ec, n};
      }));
  EXPECT_FALSE(outcome) << "completed inside the initiating call";
  // The operation is already in its `posted` state with the result stored, and that state hands
  // over the result without looking at cancellation. Reporting an abort here would lose 20 bytes
  // already taken out of OpenSSL.
  signal.emit(asio::cancellation_type::terminal);
  io_.restart();
  io_.run();
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->ec) << outcome->ec.message();
  EXPECT_EQ(outcome->n, sent.size());
  EXPECT_EQ(got, sent);
}

TEST_F(TlsStreamPair, LowestLayerCancelStopsAPendingRead) {
  Bytes buffer(8);
  std::optional<ReadOutcome> outcome;
  server().async_read_some(asio::buffer(buffer), [&](std::error_code ec, std::size_t n) {
    outcome = ReadOutcome{ec, n};
  });
  io_.poll();
  ASSERT_FALSE(outcome);
  // No cancellation slot is bound here: the socket's own wait ends with operation_aborted, and the
  // operation passes that code on.
  server().lowest_layer().cancel();
  io_.run();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->ec, asio::error::operation_aborted);
}

TEST(TlsStream, HandshakeCancelledWhileWaitingForThePeer) {
  asio::io_context io;
  auto ctx = tls_testing::make_server_context();
  ASSERT_TRUE(ctx) << ctx.error().text;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  asio::ip::tcp::socket silent_peer(io);
  // This peer connects over TCP but sends no TLS bytes, so the server's handshake stays waiting
  // for the client's first message.
  silent_peer.connect(acceptor.local_endpoint());
  TlsStream server(acceptor.accept(), **ctx);

  asio::cancellation_signal signal;
  std::optional<std::error_code> outcome;
  server.async_handshake(
      TlsStream::server,
      asio::bind_cancellation_slot(signal.slot(), [&](std::error_code ec) { outcome = ec; }));
  io.poll();
  ASSERT_FALSE(outcome);
  signal.emit(asio::cancellation_type::terminal);
  io.run();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, asio::error::operation_aborted);
}

struct PeerEnd {
  const char* name;
  bool close_notify;  // else the TCP stream just ends
  std::error_code expected;
};

class PeerEnds : public TlsStreamPair, public ::testing::WithParamInterface<PeerEnd> {};

TEST_P(PeerEnds, EndsTheReadWithTheMatchingCode) {
  const PeerEnd& c = GetParam();
  const Bytes last = pattern(10);
  client_sends(last);  // arrives before the end and is read first
  if (c.close_notify) {
    // Marks the server's close notification as already received, so the shutdown completes once
    // the client's own is sent. The server sends none in this test, and waiting for it would keep
    // run() from returning.
    SSL_set_shutdown(client().native_handle(), SSL_RECEIVED_SHUTDOWN);
    std::optional<std::error_code> shut;
    client().async_shutdown([&](std::error_code ec) { shut = ec; });
    io_.restart();
    io_.run();
    ASSERT_TRUE(shut);
    EXPECT_FALSE(*shut) << shut->message();
  }
  // Ends the TCP stream with a FIN; closing the socket outright could reset the connection
  // instead, as the client never read the session tickets the server sent.
  client().next_layer().shutdown(asio::ip::tcp::socket::shutdown_send);

  // Sized to the 10 bytes sent, so this read succeeds and the end of the stream is left for the
  // next one to report.
  Bytes got(last.size());
  auto ec = server_reads(got);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(got, last);

  Bytes more(8);
  std::optional<ReadOutcome> end;
  server().async_read_some(asio::buffer(more), [&](std::error_code e, std::size_t n) {
    end = ReadOutcome{e, n};
  });
  io_.restart();
  io_.run();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->ec, c.expected) << end->ec.message();
  EXPECT_EQ(end->n, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, PeerEnds,
                         ::testing::Values(PeerEnd{"close_notify", true, asio::error::eof},
                                           PeerEnd{"truncated", false,
                                                   asio::ssl::error::stream_truncated}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(TlsStreamPair, WriteToAClosedPeerFailsWithoutSignal) {
  // SIGPIPE is not ignored here: a write that raised it would end the test program.
  client().lowest_layer().close();
  const Bytes chunk = pattern(16000);
  std::error_code ec;
  // The first writes may succeed, as the kernel accepts them before the peer's reset comes back.
  // Repeating gives the failure time to surface, up to 200 rounds of 16,000 bytes, or 3.2 million
  // in total.
  for (int i = 0; i < 200 && !ec; ++i) {
    std::size_t done = 0, calls = 0;
    write_all(server(), chunk, done, ec, calls);
    io_.restart();
    io_.run();
  }
  // Which code appears depends on timing: the reset itself may be reported, or a write may come
  // after the connection is already known to be gone.
  EXPECT_TRUE(ec == asio::error::broken_pipe || ec == asio::error::connection_reset)
      << ec.message();
}

TEST_F(TlsStreamPair, BlockingReadInNonBlockingModeSaysWouldBlock) {
  server().next_layer().non_blocking(true);
  Bytes buffer(8);
  std::error_code ec;
  EXPECT_EQ(server().read_some(asio::buffer(buffer), ec), 0u);
  EXPECT_EQ(ec, asio::error::would_block);

  const Bytes sent = pattern(8);
  client_sends(sent);
  std::size_t got = 0;
  // would_block is retried, as a call can find no complete record yet; another error stops the
  // loop. The offset lets the 8 bytes arrive in pieces, and the bound keeps a missing record from
  // hanging the test.
  for (int i = 0; i < 1000 && got < sent.size(); ++i) {
    got += server().read_some(asio::buffer(buffer.data() + got, buffer.size() - got), ec);
    if (ec && ec != asio::error::would_block)
      break;
  }
  EXPECT_EQ(buffer, sent);
}

TEST(TlsStream, OperationsOnAnUnconnectedStreamFailWithoutCompletingInline) {
  asio::io_context io;
  auto ctx = tls_testing::make_client_context();
  TlsStream stream(io, *ctx);
  Bytes buffer(8);
  std::optional<std::error_code> read_ec, handshake_ec;
  stream.async_read_some(asio::buffer(buffer),
                         [&](std::error_code ec, std::size_t) { read_ec = ec; });
  // Starting a handshake beside a pending read is acceptable here because both fail in prepare(),
  // before OpenSSL is called. Each failure is posted, so neither handler has run until io.run().
  stream.async_handshake(TlsStream::client, [&](std::error_code ec) { handshake_ec = ec; });
  EXPECT_FALSE(read_ec);
  EXPECT_FALSE(handshake_ec);
  io.run();
  ASSERT_TRUE(read_ec && handshake_ec);
  EXPECT_EQ(*read_ec, asio::error::bad_descriptor);
  EXPECT_EQ(*handshake_ec, asio::error::bad_descriptor);
}

}  // namespace
}  // namespace ov
