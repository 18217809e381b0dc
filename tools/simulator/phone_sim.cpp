/*
 * Plays the phone over TLS and UDP: it frames messages, computes the proofs and reads the
 * desktop's answers. Connection carries frames of one type byte, a two-byte length and a payload,
 * with asynchronous operations run to completion under a time limit. The pairing and login
 * functions start with say_hello and build on its nonce, collecting what happens in an Outcome. A
 * login may already have read the session's first frame, which must then be given to
 * read_session_start before further reads. The send functions only encode a payload and pass it to
 * Connection, while the datagram functions use a socket of their own for each call.
 */
#include "simulator/phone_sim.h"

#include <algorithm>
#include <optional>

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <asio/connect.hpp>
#include <asio/ip/udp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "common/descriptors.h"
#include "common/hex.h"
#include "crypto/aes_gcm.h"
#include "crypto/hmac.h"
#include "crypto/random.h"
#include "crypto/sha256.h"
#include "server/proofs.h"

namespace ov::sim {
namespace {

// A view without a copy, valid only while the text it points to lives.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The separator is written once something stands before it: "a", "", "b" gives "a||b", so an empty
// part in the middle keeps its place, but an empty first part leaves no trace. The proofs hash
// this exact text, so the order of the parts matters.
std::string joined(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto part : parts) {
    if (!out.empty())
      out += '|';
    out += part;
  }
  return out;
}

// Runs one asynchronous operation on `io` with a time limit; cancels it when the time runs out.
template <class Start>
std::error_code run_with_limit(asio::io_context& io, asio::ip::tcp::socket& socket,
                               std::chrono::milliseconds limit, Start start) {
  // The handler stores its error code here, so an empty value after run_for means that the time
  // ran out first.
  std::optional<std::error_code> result;
  // A context that ran out of work stays stopped, and without the restart the next operation on it
  // would not run at all.
  io.restart();
  // The extra arguments are swallowed so that one handler fits connects, handshakes, reads and
  // writes.
  start([&](std::error_code ec, auto&&...) { result = ec; });
  io.run_for(limit);
  if (!result) {
    asio::error_code ignored;
    socket.cancel(ignored);
    io.restart();
    // The cancelled operation must still deliver its handler before this function returns: the
    // handler refers to result, and the operation to buffers of the caller that are gone soon
    // after.
    io.run();
    return std::make_error_code(std::errc::timed_out);
  }
  return *result;
}

}  // namespace

SimPhone SimPhone::random(std::string name) {
  SimPhone phone;
  // Sixteen random bytes give an id of 32 hex digits.
  phone.id = to_hex(random_vector(16));
  phone.name = std::move(name);
  return phone;
}

nlohmann::json SimPhone::hello() const {
  // The optional abilities below are left out when they are off, never sent as false or as an
  // empty text.
  nlohmann::json hello = {{"v", version}, {"id", id},   {"name", name}, {"model", model},
                          {"os", os},     {"app", app}, {"aid", aid}};
  if (auto_idle)
    hello["auto_idle"] = true;
  if (motion)
    hello["motion"] = true;
  if (!preset_mirror.empty())
    hello["preset_mirror"] = preset_mirror;
  return hello;
}

nlohmann::json Frame::json() const {
  // Does not throw: a payload that is not JSON gives a discarded value, on which contains() and
  // is_object() are false.
  return nlohmann::json::parse(payload.begin(), payload.end(), nullptr, false);
}

Connection::Connection() = default;
Connection::~Connection() {
  close();
}

// Stops before TLS. tls_ stays false, so send and read refuse to work on such a connection, while
// wait_closed reads its plain socket.
Result<std::unique_ptr<Connection>> Connection::open_tcp(const ConnectOptions& options) {
  std::unique_ptr<Connection> conn(new Connection());
  conn->timeout_ = options.timeout;
  conn->context_ = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  // OpenSSL lets any certificate through here; open compares the fingerprint with the pin itself
  // when one is given.
  conn->context_->set_verify_mode(asio::ssl::verify_none);
  conn->stream_ =
      std::make_unique<asio::ssl::stream<asio::ip::tcp::socket>>(conn->io_, *conn->context_);
  auto& socket = conn->stream_->next_layer();
  asio::error_code ec;
  // Takes numeric addresses only; a host name fails here because nothing is looked up.
  auto address = asio::ip::make_address(options.host, ec);
  if (ec)
    return fail("bad host " + options.host);
  socket.open(address.is_v4() ? asio::ip::tcp::v4() : asio::ip::tcp::v6(), ec);
  if (ec)
    return fail("socket: " + ec.message());
  // A program the test starts while this phone is connected must not hold its connection.
  (void)set_close_on_exec(socket.native_handle());
  // Every frame goes out at once, as the desktop's do: with Nagle's algorithm the hello would
  // wait for the desktop to acknowledge the TLS Finished sent just before it.
  socket.set_option(asio::ip::tcp::no_delay(true), ec);
  if (!options.local_address.empty()) {
    auto local = asio::ip::make_address(options.local_address, ec);
    // The local address has to be bound before the connect, which would otherwise choose one. Port
    // 0 leaves the port to the system.
    if (!ec)
      socket.bind({local, 0}, ec);
    if (ec)
      return fail("cannot bind " + options.local_address + ": " + ec.message());
  }
  asio::ip::tcp::endpoint endpoint(address, options.port);
  ec = run_with_limit(conn->io_, socket, options.timeout,
                      [&](auto handler) { socket.async_connect(endpoint, handler); });
  if (ec)
    return fail("connect: " + ec.message());
  return conn;
}

Result<std::unique_ptr<Connection>> Connection::open(const ConnectOptions& options) {
  auto opened = open_tcp(options);
  if (!opened)
    return opened.error();
  auto conn = std::move(opened).value();
  auto& socket = conn->stream_->next_layer();
  // The handshake gets the full limit again, so with 65 s the connect and the handshake together
  // may take up to 130 s.
  auto ec = run_with_limit(conn->io_, socket, options.timeout, [&](auto handler) {
    conn->stream_->async_handshake(asio::ssl::stream_base::client, handler);
  });
  if (ec)
    return fail("tls: " + ec.message());
  conn->tls_ = true;

  // This call returns a reference of our own, which is why the certificate is freed below.
  X509* cert = SSL_get1_peer_certificate(conn->stream_->native_handle());
  if (cert == nullptr)
    return fail("tls: no certificate");
  unsigned char* der = nullptr;
  // With a null pointer passed in, OpenSSL allocates the DER buffer itself, and it has to go back
  // through OPENSSL_free.
  int length = i2d_X509(cert, &der);
  X509_free(cert);
  if (length <= 0)
    return fail("tls: bad certificate");
  // SHA-256 over the whole DER certificate, 64 hex digits. The same text goes into the proofs, so
  // its form must not change.
  conn->fingerprint_ = to_hex(sha256(std::span<const std::uint8_t>(der, length)));
  OPENSSL_free(der);
  // A comparison of texts, so the pin needs the letter case that to_hex writes.
  if (!options.pin.empty() && conn->fingerprint_ != options.pin) {
    return fail("tls: certificate does not match the pinned fingerprint");
  }
  return conn;
}

void append_frame(std::vector<std::uint8_t>& out, std::uint8_t type,
                  std::span<const std::uint8_t> payload) {
  // The length is big-endian: 300 bytes are written as 1 and 44. Two bytes hold at most 65535.
  out.push_back(type);
  out.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
  out.push_back(static_cast<std::uint8_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
}

// Header and payload go into one buffer and so into one write.
Status Connection::send(std::uint8_t type, std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> buffer;
  append_frame(buffer, type, payload);
  return send_frames(buffer);
}

// Takes bytes already framed by append_frame, so several frames can leave in a single write. The
// limit is a fixed five seconds and does not follow timeout_.
Status Connection::send_frames(std::span<const std::uint8_t> frames) {
  if (!stream_ || !tls_)
    return fail("not connected");
  auto ec = run_with_limit(
      io_, stream_->next_layer(), std::chrono::milliseconds(5000),
      [&](auto handler) { asio::async_write(*stream_, asio::buffer(frames.data(), frames.size()), handler);
      });
  if (ec)
    return fail("write: " + ec.message());
  return {};
}

Status Connection::send_json(std::uint8_t type, const nlohmann::json& object) {
  std::string text = object.dump();
  return send(type, bytes_of(text));
}

Result<Frame> Connection::read() {
  return read(timeout_);
}

// The caller's limit covers the wait for a header. Once a header is there, the payload gets
// timeout_ instead, so a short polling limit does not cut off a frame that has begun.
Result<Frame> Connection::read(std::chrono::milliseconds limit) {
  if (!stream_ || !tls_)
    return fail("closed");
  std::array<std::uint8_t, 3> header{};
  auto ec = run_with_limit(io_, stream_->next_layer(), limit, [&](auto handler) {
    asio::async_read(*stream_, asio::buffer(header), handler);
  });
  // Callers compare these two texts to tell silence from an ended connection, so they are part of
  // the interface. Failures other than a timeout, TLS errors included, count as closed.
  if (ec == std::errc::timed_out)
    return fail("timeout");
  if (ec)
    return fail("closed");
  // The header bytes 5, 1, 44 announce a frame of type 5 with 1 * 256 + 44 = 300 payload bytes.
  Frame frame{header[0], std::vector<std::uint8_t>(std::size_t{header[1]} * 256 + header[2])};
  if (!frame.payload.empty()) {
    ec = run_with_limit(io_, stream_->next_layer(), timeout_, [&](auto handler) {
      asio::async_read(*stream_, asio::buffer(frame.payload), handler);
    });
    if (ec == std::errc::timed_out)
      return fail("timeout");
    if (ec)
      return fail("closed");
  }
  return frame;
}

// Throws away what still arrives until the connection ends. False means 15 seconds of silence on
// an open connection; incoming data starts that time again.
bool Connection::wait_closed() {
  if (!stream_)
    return true;
  std::array<std::uint8_t, 256> sink{};
  for (;;) {
    std::error_code ec;
    // A connection from open_tcp has no TLS layer to read through, so its socket is read directly.
    if (tls_) {
      ec = run_with_limit(
          io_, stream_->next_layer(), std::chrono::milliseconds(15000),
          [&](auto handler) { stream_->async_read_some(asio::buffer(sink), handler); });
    } else {
      ec = run_with_limit(io_, stream_->next_layer(), std::chrono::milliseconds(15000),
                          [&](auto handler) {
                            stream_->next_layer().async_read_some(asio::buffer(sink), handler);
                          });
    }
    if (ec == std::errc::timed_out)
      return false;
    if (ec)
      return true;
  }
}

// Ends the TCP connection without a TLS shutdown first. Resetting the stream makes a second call,
// such as the destructor's, do nothing, and later sends and reads fail at once.
void Connection::close() {
  if (!stream_)
    return;
  asio::error_code ignored;
  stream_->next_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  stream_->next_layer().close(ignored);
  stream_.reset();
}

namespace {

// The desktop's next frame when it is of type `expected`; a read failure, a refusal (frame 6)
// or another frame ends the outcome instead.
std::optional<nlohmann::json> read_answer(Connection& conn, std::uint8_t expected, Outcome& out) {
  auto frame = conn.read();
  if (!frame) {
    // A timeout leaves this flag unset, so a caller can tell a desktop that hung up from one that
    // stayed silent.
    if (frame.error().text == "closed")
      out.closed_without_frame = true;
    out.error = frame.error().text;
    return std::nullopt;
  }
  // Tested before the expected type, since a refusal can come in place of any answer.
  if (frame->type == 6) {
    out.refusal = frame->json();
    return std::nullopt;
  }
  if (frame->type != expected) {
    out.error = "unexpected frame " + std::to_string(frame->type);
    return std::nullopt;
  }
  return frame->json();
}

// Reads the desktop's answer to the hello: the reply, or a refusal (which ends the outcome).
bool read_hello_reply(Connection& conn, Outcome& out) {
  auto reply = read_answer(conn, 2, out);
  if (!reply)
    return false;
  // Set only on success, so the callers take a null hello_reply as the sign that the exchange has
  // ended.
  out.hello_reply = std::move(*reply);
  return true;
}

// The last frame of a pairing or proof: the token (11) or a refusal (6).
void read_result(Connection& conn, Outcome& out) {
  auto json = read_answer(conn, 11, out);
  if (!json)
    return;
  // contains() is false for broken JSON too, so a frame 11 without a token text ends as an error
  // and never as a pairing without a token.
  if (json->contains("token") && (*json)["token"].is_string())
    out.token = (*json)["token"].get<std::string>();
  else
    out.error = "unexpected frame 11";
}

std::string nonce_of(const Outcome& out) {
  // To be called only once hello_reply is known to be set. A reply object without a nonce gives an
  // empty one.
  return out.hello_reply.value("nonce", std::string());
}

}  // namespace

Outcome say_hello(Connection& conn, const SimPhone& phone) {
  Outcome out;
  if (auto sent = conn.send_json(1, phone.hello()); !sent) {
    out.error = sent.error().text;
    return out;
  }
  // The return value is not needed: out already holds the reply, the refusal or the error.
  read_hello_reply(conn, out);
  return out;
}

Outcome connect_known(Connection& conn, const SimPhone& phone, std::string_view token,
                      bool spoil_proof, std::chrono::milliseconds settle) {
  // Proves knowledge of the token without sending it: the MAC covers the desktop's nonce, the
  // certificate seen on this connection and the phone's id, so it fits this hello only.
  Outcome out = say_hello(conn, phone);
  if (out.hello_reply.is_null())
    return out;
  std::string mac = known_phone_mac(token, nonce_of(out), conn.fingerprint(), phone.id);
  // Changes one digit to another hex digit, so the proof is surely wrong but still well formed,
  // and it is the comparison that fails rather than the parsing.
  if (spoil_proof)
    mac[0] = mac[0] == '0' ? '1' : '0';
  if (auto sent = conn.send_json(3, {{"mac", mac}}); !sent) {
    out.error = sent.error().text;
    return out;
  }
  // A saved phone gets no token: the next frame is the session's, or a refusal.
  auto frame = conn.read(settle);
  if (!frame) {
    // Silence for the settle time counts as acceptance, because a refusal would have come by then.
    // The same goes for a frame other than a refusal, which is kept for read_session_start because
    // it cannot be read twice.
    if (frame.error().text == "timeout") {
      out.accepted = true;
    } else {
      out.closed_without_frame = true;
      out.error = frame.error().text;
    }
  } else if (frame->type == 6) {
    out.refusal = frame->json();
  } else {
    out.accepted = true;
    out.first_session_frame = std::move(frame).value();
  }
  return out;
}

Outcome pair_by_qr(Connection& conn, const SimPhone& phone, std::string_view link) {
  Outcome out;
  // Read before anything is sent, so a bad link leaves the connection untouched.
  auto info = read_pairing_link(link);
  if (!info) {
    out.error = info.error().text;
    return out;
  }
  out = say_hello(conn, phone);
  if (out.hello_reply.is_null())
    return out;
  // Uses the fingerprint from the link, unlike connect_known, which takes the one seen on the
  // connection.
  std::string proof = qr_mac(info->secret, nonce_of(out), to_hex(info->fingerprint), phone.id);
  if (auto sent = conn.send_json(7, {{"proof", proof}}); !sent) {
    out.error = sent.error().text;
    return out;
  }
  read_result(conn, out);
  return out;
}

Outcome pair_by_code(Connection& conn, const SimPhone& phone,
                     const std::function<void(const std::string&)>& on_code) {
  Outcome out = say_hello(conn, phone);
  if (out.hello_reply.is_null())
    return out;
  std::string reveal = to_hex(random_vector(32));
  // The hash covers the 64 hex digits as text and not the 32 raw bytes; frame 10 later sends that
  // same text, so the desktop can repeat the hash.
  std::string commitment = to_hex(sha256(reveal));
  // The order is the point of the exchange: the phone commits to its value, the desktop then sends
  // its nonce, and only after that is the value revealed. Neither side can pick its part after
  // seeing the other's, and so cannot steer the six digits.
  if (auto sent = conn.send_json(8, {{"c", commitment}}); !sent) {
    out.error = sent.error().text;
    return out;
  }
  auto json = read_answer(conn, 9, out);
  if (!json)
    return out;
  if (!json->contains("n") || !(*json)["n"].is_string()) {
    out.error = "unexpected frame 9";
    return out;
  }
  std::string code_nonce = (*json)["n"].get<std::string>();
  if (auto sent = conn.send_json(10, {{"r", reveal}}); !sent) {
    out.error = sent.error().text;
    return out;
  }
  out.code = confirmation_code(conn.fingerprint(), phone.id, reveal, code_nonce);
  // Has to come before read_result, which blocks while a person compares the codes. An empty
  // function is allowed.
  if (on_code)
    on_code(out.code);
  read_result(conn, out);
  return out;
}

std::string known_phone_mac(std::string_view token, std::string_view nonce,
                            std::string_view fingerprint_hex, std::string_view phone_id) {
  // The key is the token's text as received, not bytes decoded from it.
  return to_hex(hmac_sha256(bytes_of(token), bytes_of(joined({known_phone_proof_tag, nonce,
                                                              fingerprint_hex, phone_id}))));
}

std::string qr_mac(std::span<const std::uint8_t> secret, std::string_view nonce,
                   std::string_view fingerprint_hex, std::string_view phone_id) {
  // Here the key is the link's secret as raw bytes. Its own tag keeps this proof from being valid
  // as a known-phone proof.
  return to_hex(
      hmac_sha256(secret, bytes_of(joined({qr_proof_tag, nonce, fingerprint_hex, phone_id}))));
}

std::string confirmation_code(std::string_view fingerprint_hex, std::string_view phone_id,
                              std::string_view reveal, std::string_view code_nonce) {
  auto digest = sha256(joined({sas_proof_tag, fingerprint_hex, phone_id, reveal, code_nonce}));
  // The first four digest bytes form a big-endian number: 00 01 E2 40 is 123456 and is shown as
  // "123 456".
  std::uint32_t n = (std::uint32_t{digest[0]} << 24) | (std::uint32_t{digest[1]} << 16) |
                    (std::uint32_t{digest[2]} << 8) | digest[3];
  std::string digits = std::to_string(n % 1000000u);
  // Leading zeros are restored, so 42 becomes 000042 and is shown as "000 042"; the split below
  // counts on six digits.
  digits.insert(0, 6 - digits.size(), '0');
  return digits.substr(0, 3) + " " + digits.substr(3);
}

std::optional<std::vector<std::uint8_t>> decode_base64url(std::string_view text) {
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  // The number of bits not yet written out. Each character adds six, and a byte leaves as soon as
  // eight are there: "AQM" gives 01 03, and its two spare bits are dropped.
  int count = 0;
  for (char c : text) {
    int v = (c >= 'A' && c <= 'Z')   ? c - 'A'
            : (c >= 'a' && c <= 'z') ? c - 'a' + 26
            : (c >= '0' && c <= '9') ? c - '0' + 52
            : c == '-'               ? 62
            : c == '_'               ? 63
                                     : -1;
    // Padding with '=' and the '+' and '/' of ordinary base64 are refused as well.
    if (v < 0)
      return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> count));
    }
  }
  return out;
}

Result<LinkInfo> read_pairing_link(std::string_view link) {
  auto hash = link.find('#');
  // Everything up to the first '#' must end in "/link"; the host before it is not looked at.
  if (hash == std::string_view::npos || !link.substr(0, hash).ends_with("/link")) {
    return fail("not a pairing link");
  }
  auto payload = decode_base64url(link.substr(hash + 1));
  if (!payload)
    return fail("bad base64url");
  const auto& p = *payload;
  LinkInfo info;
  // The two payload forms are told apart by their first byte: '{' opens the JSON form, while the
  // binary one starts with 0x01.
  if (!p.empty() && p[0] == '{') {
    auto json = nlohmann::json::parse(p.begin(), p.end(), nullptr, false);
    if (!json.is_object())
      return fail("bad JSON payload");
    auto fp = decode_base64url(json.value("fp", ""));
    auto secret = decode_base64url(json.value("s", ""));
    // A missing field decodes to zero bytes and fails here too. The exact sizes must be checked
    // before the copies below.
    if (!fp || fp->size() != 32 || !secret || secret->size() != 16)
      return fail("bad JSON payload");
    std::copy(fp->begin(), fp->end(), info.fingerprint.begin());
    std::copy(secret->begin(), secret->end(), info.secret.begin());
    info.host_id = json.value("id", "");
    info.name = json.value("n", "");
    info.expiry = json.value("e", std::uint64_t{0});
    for (const auto& a : json.value("a", nlohmann::json::array()))
      info.addresses.push_back(a);
    return info;
  }
  // The fixed part has 64 bytes: two leading bytes, platform 1, host id 8, fingerprint 32, secret
  // 16, expiry 4 and address count 1. The offsets below follow from this order.
  if (p.size() < 64 || p[0] != 0x01 || p[1] != 0x03)
    return fail("bad binary payload");
  info.platform = p[2];
  info.host_id = to_hex(std::span(p).subspan(3, 8));
  std::copy(p.begin() + 11, p.begin() + 43, info.fingerprint.begin());
  std::copy(p.begin() + 43, p.begin() + 59, info.secret.begin());
  // Big-endian, so 00 00 01 2C gives 300. The loop shifts into expiry and needs it to start at
  // zero; the value is not compared with the clock here.
  for (int i = 59; i < 63; ++i)
    info.expiry = (info.expiry << 8) | p[i];
  std::size_t count = p[63];
  // Each address takes six bytes, so two of them need at least 76 bytes. This check is what keeps
  // the pointer in the loop inside the payload.
  if (count > 3 || p.size() < 64 + 6 * count)
    return fail("bad binary payload");
  for (std::size_t i = 0; i < count; ++i) {
    // Four bytes of IPv4 address and a big-endian port: BA CC is 186 * 256 + 204 = 47820.
    const std::uint8_t* a = &p[64 + 6 * i];
    info.addresses.push_back(std::to_string(a[0]) + "." + std::to_string(a[1]) + "." +
                             std::to_string(a[2]) + "." + std::to_string(a[3]) + ":" +
                             std::to_string(a[4] * 256 + a[5]));
  }
  // The name has no length field; it is whatever follows the addresses and may be empty.
  info.name.assign(p.begin() + 64 + 6 * count, p.end());
  return info;
}

Result<SessionStart> read_session_start(Connection& conn, bool motion, std::optional<Frame> first) {
  // Hands out the frame read earlier exactly once and then turns to the connection, so the steps
  // below need not know where a frame came from.
  auto next = [&]() -> Result<Frame> {
    if (first) {
      Frame frame = std::move(*first);
      first.reset();
      return frame;
    }
    return conn.read();
  };
  auto welcome = next();
  if (!welcome)
    return welcome.error();
  if (welcome->type == 6)
    return fail(welcome->json().value("error", std::string("refused")));
  if (welcome->type != 5)
    return fail("unexpected frame " + std::to_string(welcome->type));
  SessionStart start;
  start.welcome = welcome->json();
  // The text is kept beside the parsed form because parsing loses the exact bytes, such as
  // spacing.
  start.welcome_text.assign(welcome->payload.begin(), welcome->payload.end());
  // The key frame must follow the welcome directly. The flag has to match what the phone's hello
  // asked for, or this waits for a key that was not requested.
  if (motion) {
    auto key = next();
    if (!key)
      return key.error();
    if (key->type != 20)
      return fail("unexpected frame " + std::to_string(key->type));
    start.motion_key = key->json();
  }
  return start;
}

Result<Frame> read_until(Connection& conn, std::uint8_t type, std::chrono::milliseconds limit) {
  // One deadline for the whole search, so a stream of other frames cannot prolong it. Those frames
  // are dropped.
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds(0))
      return fail("timeout");
    auto frame = conn.read(left);
    if (!frame || frame->type == type)
      return frame;
  }
}

std::vector<std::uint8_t> keyboard_report(std::uint8_t modifiers,
                                          std::initializer_list<std::uint8_t> keys) {
  // Byte 0 is 1, byte 1 holds the modifiers, byte 2 stays 0 and six key slots follow. Keys beyond
  // the sixth are dropped, and no keys at all means that everything is released.
  std::vector<std::uint8_t> report{1, modifiers, 0, 0, 0, 0, 0, 0, 0};
  std::size_t slot = 3;
  for (auto key : keys) {
    if (slot < report.size())
      report[slot++] = key;
  }
  return report;
}

Status send_hid(Connection& conn, std::span<const std::uint8_t> report) {
  return conn.send(17, report);
}

Status send_text(Connection& conn, std::string_view text) {
  return conn.send(19, bytes_of(text));
}

Status send_motion_sample(Connection& conn, std::uint64_t sequence,
                          const std::array<std::uint8_t, 5>& body) {
  std::vector<std::uint8_t> payload;
  // Eight bytes, highest first, so sequence 258 ends in 01 02. With the body the payload has 13
  // bytes.
  for (int i = 7; i >= 0; --i)
    payload.push_back(static_cast<std::uint8_t>(sequence >> (8 * i)));
  payload.insert(payload.end(), body.begin(), body.end());
  return conn.send(21, payload);
}

Status send_ping(Connection& conn, std::span<const std::uint8_t> payload) {
  return conn.send(32, payload);
}

Status send_goodbye(Connection& conn) {
  return conn.send(48, {});
}

Status send_select_layout(Connection& conn, std::string_view code) {
  return conn.send_json(68, {{"layout", code}});
}

Status send_bt_report(Connection& conn, const nlohmann::json& report) {
  return conn.send_json(69, report);
}

Status send_bt_wake(Connection& conn) {
  return conn.send(73, {});
}

Status send_link_probe(Connection& conn, std::uint8_t kind, std::uint32_t sequence) {
  // The kind, then the sequence number with its highest byte first.
  const std::array<std::uint8_t, 5> payload{
      kind, static_cast<std::uint8_t>(sequence >> 24), static_cast<std::uint8_t>(sequence >> 16),
      static_cast<std::uint8_t>(sequence >> 8), static_cast<std::uint8_t>(sequence)};
  return conn.send(75, payload);
}

std::vector<std::uint8_t> preset_payload(std::uint32_t generation, std::uint8_t kind,
                                         std::string_view json) {
  // Five bytes stand before the JSON: the generation, highest byte first, and the kind.
  std::vector<std::uint8_t> payload(5 + json.size());
  payload[0] = static_cast<std::uint8_t>(generation >> 24);
  payload[1] = static_cast<std::uint8_t>(generation >> 16);
  payload[2] = static_cast<std::uint8_t>(generation >> 8);
  payload[3] = static_cast<std::uint8_t>(generation);
  payload[4] = kind;
  std::copy(json.begin(), json.end(), payload.begin() + 5);
  return payload;
}

Result<std::size_t> send_preset_snapshot(Connection& conn, std::uint32_t generation,
                                         std::string_view json, std::size_t chunk) {
  // With a step of zero the loop below would never advance.
  if (chunk == 0)
    return fail("chunk size 0");
  std::size_t frames = 0;
  // The second condition sends one frame even for an empty text, so that the receiver still gets a
  // start and an end.
  for (std::size_t at = 0; at < json.size() || frames == 0; at += chunk) {
    const bool first = at == 0;
    const bool last = at + chunk >= json.size();
    // Bit 1 marks the first part and bit 2 the last. Ten bytes in chunks of four go out as kinds
    // 1, 0 and 2; a text that fits into one chunk is kind 3.
    const auto kind = static_cast<std::uint8_t>((first ? 1 : 0) | (last ? 2 : 0));
    // The cut goes by bytes and may fall inside a UTF-8 character, so a part need not be valid
    // text by itself. Parts sent before a failure are not taken back.
    if (auto sent = conn.send(76, preset_payload(generation, kind, json.substr(at, chunk))); !sent)
      return sent.error();
    ++frames;
  }
  return frames;
}

Status send_preset_interaction(Connection& conn, std::uint32_t generation, std::string_view json) {
  // Kind 4 stands apart from the first and last bits: an interaction is always a single frame,
  // whatever its length.
  return conn.send(76, preset_payload(generation, 4, json));
}

std::vector<std::uint8_t> motion_datagram(const nlohmann::json& motion_key, std::uint64_t sequence,
                                          std::span<const std::array<std::uint8_t, 5>> bodies) {
  // Whatever is wrong with the key, the result is an empty datagram, which the caller has to test
  // for before sending.
  if (!motion_key.is_object() || !motion_key.contains("key") || !motion_key.contains("sid") ||
      !motion_key["key"].is_string() || !motion_key["sid"].is_string()) {
    return {};
  }
  auto key = from_hex(motion_key["key"].get<std::string>());
  auto sid = from_hex(motion_key["sid"].get<std::string>());
  if (!key || key->size() != 32 || !sid || sid->size() != 8)
    return {};
  auto cipher = Aes256Gcm::make(*key);
  if (!cipher)
    return {};
  // The readable header has 20 bytes: the four-byte mark, the eight-byte sid and the eight-byte
  // sequence.
  std::vector<std::uint8_t> out{'O', 'V', 'M', '1'};
  out.insert(out.end(), sid->begin(), sid->end());
  for (int i = 7; i >= 0; --i)
    out.push_back(static_cast<std::uint8_t>(sequence >> (8 * i)));
  std::array<std::uint8_t, 12> nonce{};
  // The nonce is four zero bytes and the sequence from header bytes 12 to 19. AES-GCM breaks down
  // when a nonce repeats under one key, so a sequence number must not be used for two different
  // datagrams of a session.
  std::copy(out.begin() + 12, out.begin() + 20, nonce.begin() + 4);
  // The first byte tells how many five-byte samples follow, so one datagram can carry at most 255.
  std::vector<std::uint8_t> plaintext{static_cast<std::uint8_t>(bodies.size())};
  for (const auto& body : bodies)
    plaintext.insert(plaintext.end(), body.begin(), body.end());
  // The header has to be complete at this point and is passed in before the sealed bytes are
  // appended to the same vector.
  auto sealed = cipher->seal(nonce, std::span(out), plaintext);
  if (!sealed)
    return {};
  out.insert(out.end(), sealed->begin(), sealed->end());
  return out;
}

Status send_datagram(const std::string& host, std::uint16_t port,
                     std::span<const std::uint8_t> datagram, const std::string& local_address) {
  asio::io_context io;
  asio::ip::udp::socket socket(io);
  asio::error_code ec;
  auto address = asio::ip::make_address(host, ec);
  if (ec)
    return fail("bad host");
  socket.open(address.is_v4() ? asio::ip::udp::v4() : asio::ip::udp::v6(), ec);
  if (!ec && !local_address.empty())
    socket.bind({asio::ip::make_address(local_address, ec), 0}, ec);
  if (ec)
    return fail("cannot bind");
  // Success means that the system took the datagram, not that it arrived.
  socket.send_to(asio::buffer(datagram.data(), datagram.size()), {address, port}, 0, ec);
  if (ec)
    return fail("send: " + ec.message());
  return {};
}

std::vector<std::uint8_t> discovery_request() {
  // Always 128 bytes: the eleven characters of the mark and zeros after them.
  std::vector<std::uint8_t> request(128, 0);
  const std::string_view magic = "OVDISCOVER3";
  std::copy(magic.begin(), magic.end(), request.begin());
  return request;
}

Result<std::string> discover(const std::string& host, std::uint16_t udp_port,
                             std::span<const std::uint8_t> request,
                             std::chrono::milliseconds timeout, const std::string& local_address) {
  asio::io_context io;
  asio::ip::udp::socket socket(io);
  asio::error_code ec;
  auto address = asio::ip::make_address(host, ec);
  if (ec)
    return fail("bad host");
  socket.open(asio::ip::udp::v4(), ec);
  if (!local_address.empty())
    socket.bind({asio::ip::make_address(local_address, ec), 0}, ec);
  if (ec)
    return fail("cannot bind");
  socket.send_to(asio::buffer(request.data(), request.size()), {address, udp_port}, 0, ec);
  if (ec)
    return fail("send: " + ec.message());
  std::array<char, 2048> buffer{};
  asio::ip::udp::endpoint from;
  std::optional<std::size_t> got;
  // Received asynchronously because a blocking receive would have no time limit. Only the first
  // datagram is taken, and one longer than the buffer is cut.
  socket.async_receive_from(asio::buffer(buffer), from, [&](std::error_code e, std::size_t n) {
    if (!e)
      got = n;
  });
  io.run_for(timeout);
  // Empty when the time ran out and also when the receive failed, so both are reported as a
  // timeout.
  if (!got)
    return fail("timeout");
  return std::string(buffer.data(), *got);
}

}  // namespace ov::sim
