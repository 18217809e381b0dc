// A phone simulator: the phone's side of the link, for end-to-end tests, manual trials and
// benchmarks. Blocking calls with a time limit on every read, so a test never hangs.
//
//   auto phone = ov::sim::SimPhone::random("Pixel");
//   auto conn = ov::sim::Connection::open({.port = tcp, .pin = fingerprint});
//   auto result = ov::sim::pair_by_code(*conn, phone, [](const std::string& code) {...});
//
// The proofs are computed here from the crypto primitives on purpose, not with the server's
// helpers, so that a fault in those shows up as a failed pairing.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>
#include <nlohmann/json.hpp>

#include "common/result.h"

namespace ov::sim {

struct SimPhone {
  std::string id;  // 32 lower-case hex digits
  std::string name = "Sim Phone";
  std::string model = "Simulator";
  std::string os = "android";
  std::string app = "1.1.0";
  std::string aid;
  bool auto_idle = false;
  bool motion = false;
  std::string preset_mirror;   // "preset_mirror_v1" to ask for it
  nlohmann::json version = 3;  // the hello's "v"

  static SimPhone random(std::string name = "Sim Phone");
  nlohmann::json hello() const;
};

struct Frame {
  std::uint8_t type = 0;
  std::vector<std::uint8_t> payload;
  // The payload as JSON; null when it is not JSON.
  nlohmann::json json() const;
};

struct ConnectOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  std::string local_address;  // bind the client socket here first (another 127.0.0.x)
  std::string pin;            // the expected SHA-256 fingerprint of the certificate (hex)
  std::chrono::milliseconds timeout{5000};
};

// Appends one frame (type, 2-byte big-endian length, payload) to `out`.
void append_frame(std::vector<std::uint8_t>& out, std::uint8_t type,
                  std::span<const std::uint8_t> payload);

class Connection {
 public:
  // TCP, then TLS; fails when the certificate's fingerprint is not the pin (unless no pin).
  static Result<std::unique_ptr<Connection>> open(const ConnectOptions& options);
  // TCP only, no TLS (for a phone that connects and says nothing).
  static Result<std::unique_ptr<Connection>> open_tcp(const ConnectOptions& options);
  ~Connection();

  const std::string& fingerprint() const { return fingerprint_; }

  Status send(std::uint8_t type, std::span<const std::uint8_t> payload);
  // Bytes that hold whole frames (see append_frame), in one write: several frames in one TLS
  // record, as a busy phone's TLS stack sends them.
  Status send_frames(std::span<const std::uint8_t> frames);
  Status send_json(std::uint8_t type, const nlohmann::json& object);
  // The next frame; "timeout" after the time limit, "closed" when the desktop closed.
  Result<Frame> read();
  Result<Frame> read(std::chrono::milliseconds limit);
  // True when the desktop closed the connection (or it failed) within the time limit.
  bool wait_closed();
  void close();

 private:
  Connection();
  asio::io_context io_;
  std::shared_ptr<asio::ssl::context> context_;
  std::unique_ptr<asio::ssl::stream<asio::ip::tcp::socket>> stream_;
  bool tls_ = false;
  std::chrono::milliseconds timeout_{5000};
  std::string fingerprint_;
};

// What a handshake ended with.
struct Outcome {
  nlohmann::json hello_reply;                // frame 2, null when none came
  std::optional<std::string> token;          // frame 11
  nlohmann::json refusal;                    // frame 6's payload, null when none
  std::string code;                          // the confirmation code this phone computed
  bool closed_without_frame = false;         // the desktop closed without a refusal
  bool accepted = false;                     // a saved phone's proof was taken (no refusal came)
  std::optional<Frame> first_session_frame;  // what followed an accepted proof, if anything
  std::string error;                         // a simulator-side failure (timeout, bad frame)
};

// Hello and reply only (the reply lands in the outcome, or a refusal).
Outcome say_hello(Connection& conn, const SimPhone& phone);

// A saved phone's connection: proof of its token (the mac may be spoiled for tests). The proof
// counts as accepted when no refusal arrives within `settle`.
Outcome connect_known(Connection& conn, const SimPhone& phone, std::string_view token,
                      bool spoil_proof = false,
                      std::chrono::milliseconds settle = std::chrono::milliseconds(500));

// QR pairing with the link the desktop showed.
Outcome pair_by_qr(Connection& conn, const SimPhone& phone, std::string_view link);

// Code pairing: `on_code` gets the six digits ("123 456") once the phone shows them, before
// the desktop's answer is read.
Outcome pair_by_code(Connection& conn, const SimPhone& phone,
                     const std::function<void(const std::string&)>& on_code = {});

// Unpadded base64url as the phone reads it; none for a character outside the alphabet.
std::optional<std::vector<std::uint8_t>> decode_base64url(std::string_view text);

// The pieces of a pairing link.
struct LinkInfo {
  std::uint8_t platform = 0;
  std::string host_id;
  std::array<std::uint8_t, 32> fingerprint{};
  std::array<std::uint8_t, 16> secret{};
  std::uint64_t expiry = 0;
  std::vector<std::string> addresses;  // "a.b.c.d:port"
  std::string name;
};
Result<LinkInfo> read_pairing_link(std::string_view link);

// The proofs, computed on the phone's side.
std::string known_phone_mac(std::string_view token, std::string_view nonce,
                            std::string_view fingerprint_hex, std::string_view phone_id);
std::string qr_mac(std::span<const std::uint8_t> secret, std::string_view nonce,
                   std::string_view fingerprint_hex, std::string_view phone_id);
std::string confirmation_code(std::string_view fingerprint_hex, std::string_view phone_id,
                              std::string_view reveal, std::string_view code_nonce);

// Session frames (after an accepted proof or a pairing) -----------------------------------

// The desktop's greeting: the welcome (frame 5) and, for a phone that asked for motion, the
// motion key (frame 20).
struct SessionStart {
  nlohmann::json welcome;     // frame 5 as JSON
  std::string welcome_text;   // frame 5 as sent, to check the key order
  nlohmann::json motion_key;  // frame 20 as JSON; null when none came
};

// Reads the greeting; `first` is a frame already read (connect_known's first_session_frame).
// A refusal fails with its error code; with `motion` the motion key must follow the welcome.
Result<SessionStart> read_session_start(Connection& conn, bool motion,
                                        std::optional<Frame> first = std::nullopt);

// The next frame of `type`, skipping others (layout and status frames); "timeout" or "closed".
Result<Frame> read_until(Connection& conn, std::uint8_t type,
                         std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

// A keyboard report: report id 1, the modifier bits, a reserved byte and six key usages.
std::vector<std::uint8_t> keyboard_report(std::uint8_t modifiers,
                                          std::initializer_list<std::uint8_t> keys = {});

Status send_hid(Connection& conn, std::span<const std::uint8_t> report);  // 17
Status send_text(Connection& conn, std::string_view text);                // 19
Status send_motion_sample(Connection& conn, std::uint64_t sequence,       // 21
                          const std::array<std::uint8_t, 5>& body);
Status send_ping(Connection& conn, std::span<const std::uint8_t> payload);            // 32
Status send_goodbye(Connection& conn);                                                // 48
Status send_select_layout(Connection& conn, std::string_view code);                   // 68
Status send_bt_report(Connection& conn, const nlohmann::json& report);                // 69
Status send_bt_wake(Connection& conn);                                                // 73
Status send_link_probe(Connection& conn, std::uint8_t kind, std::uint32_t sequence);  // 75

// Preset messages (76) of a phone that mirrors its presets: the 4-byte big-endian watch
// generation they answer, a kind byte, then at most 4096 bytes of JSON.
std::vector<std::uint8_t> preset_payload(std::uint32_t generation, std::uint8_t kind,
                                         std::string_view json);
// A snapshot in chunks of `chunk` bytes of JSON: the first (kind 1), middle ones (0), the last
// (2); one that fits in a single chunk goes whole (3). Answers how many frames went.
Result<std::size_t> send_preset_snapshot(Connection& conn, std::uint32_t generation,
                                         std::string_view json, std::size_t chunk = 4096);
Status send_preset_interaction(Connection& conn, std::uint32_t generation, std::string_view json);

// A motion datagram sealed with the session's motion key (frame 20's "key" and "sid"); the
// bodies newest first, 1 to 8 of them. Empty when the key message is malformed.
std::vector<std::uint8_t> motion_datagram(const nlohmann::json& motion_key, std::uint64_t sequence,
                                          std::span<const std::array<std::uint8_t, 5>> bodies);

// Sends one UDP datagram from `local_address` (any when empty).
Status send_datagram(const std::string& host, std::uint16_t port,
                     std::span<const std::uint8_t> datagram, const std::string& local_address = {});

// A discovery request (128 bytes) sent from `local_address`; the answer text, or "timeout".
std::vector<std::uint8_t> discovery_request();
Result<std::string> discover(const std::string& host, std::uint16_t udp_port,
                             std::span<const std::uint8_t> request,
                             std::chrono::milliseconds timeout = std::chrono::milliseconds(2000),
                             const std::string& local_address = {});

}  // namespace ov::sim
