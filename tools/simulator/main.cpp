// orvanel-phone-sim: the phone's side of the link from the command line, one JSON line per
// step on standard output. The usage is kUsage below (also printed by --help).
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/hex.h"
#include "simulator/phone_sim.h"

namespace {

using namespace std::chrono_literals;

// Printed to standard output with exit code 0 when help is asked for, and to standard error with
// exit code 2 on a wrong call. The defaults and command forms are plain text here, so a change in
// main or run_session has to be repeated in it by hand.
constexpr const char* kUsage = R"(usage: orvanel-phone-sim COMMAND [--option value]...

The phone's side of the Orvanel link, for trials without the phone app. Every step is printed
as one JSON line on standard output.

  discover  --udp-port N [--host H]
            asks for the desktop's discovery answer and prints it
  pair-code [--port N] [--pin FP] [--id ID] [--name NAME] [--host H]
            pairs by the six-digit code: prints {"code":"123 456"}, waits until the code is
            confirmed on the desktop, then prints the phone's {"token":...}
  pair-qr   --link LINK [--port N] [--id ID] [--name NAME] [--host H]
            pairs with the pairing link (the QR code's content)
  connect   --id ID --token TOKEN [--port N] [--pin FP] [--host H]
            connects a paired phone once and prints the outcome
  session   --id ID --token TOKEN [--port N] [--pin FP] [--host H] [--motion 1] [--presets 1]
            connects a paired phone, prints every frame the desktop sends as
            {"frame":TYPE,...} and keeps the session open (with keep-alive pings) until
            standard input ends or "goodbye" is sent. It takes one command a line:
    text TEXT                  types the text into the window that has the keyboard focus
    key USAGE [MODIFIERS]      a key press and release (HID usage, modifier bits)
    hid HEX                    one HID report
    motion SEQ B0 B1 B2 B3 B4  one motion sample by TCP
    motion-udp SEQ B0 B1 B2 B3 B4   one motion sample in an encrypted datagram
    ping [HEX] | goodbye | layout CODE | bt JSON | wake | probe KIND SEQ
    snapshot GEN CHUNK JSON    a preset snapshot answering watch generation GEN, in chunks of
                               CHUNK bytes (at most 4096) (a phone started with --presets 1)
    interaction GEN JSON       a preset interaction update
    read [MS]                  prints the frames that arrive within MS milliseconds (500)

Defaults: --host 127.0.0.1, --port 47820 (TCP), --udp-port 47821, a new random phone id.
--pin is the desktop's certificate fingerprint (hex); without it any certificate is taken.
--help prints this and connects to nothing.
)";

// The desktop gives up a phone that sent nothing for 4 seconds; a session with nothing to say
// pings well within that.
constexpr auto kKeepAlive = 1000ms;
// What the keep-alive pings carry, so that their pongs are not printed.
constexpr std::array<std::uint8_t, 4> kKeepAlivePayload{'k', 'e', 'e', 'p'};

// The flush at the end of each line lets a program reading through a pipe see a step as it
// happens, and a dump without indentation stays on one line because line breaks inside strings are
// escaped.
void print(const nlohmann::json& line) {
  std::cout << line.dump() << std::endl;
}

// Fields with nothing in them are left out, and out.accepted is not printed: a saved phone that
// was let in shows just its hello_reply, and the exit code tells the rest.
void print_outcome(const ov::sim::Outcome& out) {
  nlohmann::json line = nlohmann::json::object();
  if (out.token)
    line["token"] = *out.token;
  if (!out.refusal.is_null())
    line["refusal"] = out.refusal;
  if (!out.hello_reply.is_null())
    line["hello_reply"] = out.hello_reply;
  if (out.closed_without_frame)
    line["closed"] = true;
  if (!out.error.empty())
    line["error"] = out.error;
  print(line);
}

// The form is chosen by the payload's content, not by the frame type: a one-byte payload 0x37 is
// valid JSON text and prints as "json":7, while bytes that do not parse print as hex.
void print_frame(const ov::sim::Frame& frame) {
  nlohmann::json line = {{"frame", frame.type}};
  auto json = frame.json();
  if (!json.is_discarded() && !frame.payload.empty())
    line["json"] = json;
  else
    line["hex"] = ov::to_hex(frame.payload);
  print(line);
}

// The four-iterator std::equal compares the lengths too, so a pong whose payload merely begins
// with these four bytes is still printed. A typed "ping 6b656570" carries the same bytes, and its
// pong is hidden as well.
bool is_keep_alive_pong(const ov::sim::Frame& frame) {
  return frame.type == 33 &&
         std::equal(frame.payload.begin(), frame.payload.end(), kKeepAlivePayload.begin(),
                    kKeepAlivePayload.end());
}

// Prints the frames that arrive within `limit`; false once the desktop closed the connection.
bool print_frames(ov::sim::Connection& conn, std::chrono::milliseconds limit) {
  // The limit holds for each read and not for the whole call: a frame starts the wait anew, so the
  // loop ends after a silence of that length. With 100 ms and a frame every 50 ms it keeps
  // printing.
  for (;;) {
    auto frame = conn.read(limit);
    if (!frame) {
      // This text comes from Connection::read; if it changed there, each quiet moment would be
      // taken for a closed connection.
      if (frame.error().text == "timeout")
        return true;
      print({{"closed", true}});
      return false;
    }
    if (!is_keep_alive_pong(*frame))
      print_frame(*frame);
  }
}

// Reads through an int because >> into a byte type would take one character, the digit '7' giving
// 55. A missing or unreadable number leaves 0, and larger values keep their low eight bits, so 256
// becomes 0.
std::array<std::uint8_t, 5> body_from(std::istream& words) {
  std::array<std::uint8_t, 5> body{};
  for (auto& b : body) {
    int v = 0;
    words >> v;
    b = static_cast<std::uint8_t>(v);
  }
  return body;
}

// Standard input, a line at a time, without blocking the session for longer than asked.
class SessionInput {
 public:
  // The next whole line (without its end), or none when none came within `limit`.
  std::optional<std::string> next_line(std::chrono::milliseconds limit) {
    // Lines already buffered are served before standard input is polled, so several lines that
    // came in one read are returned by successive calls without a wait.
    for (;;) {
      if (auto newline = buffer_.find('\n'); newline != std::string::npos) {
        std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return line;
      }
      // A last line without a newline is handed out once. Emptying the buffer with it is what lets
      // ended() become true afterwards.
      if (ended_) {
        if (buffer_.empty())
          return std::nullopt;
        return std::exchange(buffer_, {});
      }
      pollfd p{STDIN_FILENO, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(limit.count()));
      // A signal is not an end of input; the wait starts again with the full limit.
      if (ready < 0 && errno == EINTR)
        continue;
      if (ready <= 0)
        return std::nullopt;
      char chunk[4096];
      const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR)
        continue;
      // A read error is treated like the end of input, so the session closes in the ordinary way
      // instead of polling a broken descriptor for ever.
      if (n <= 0)
        ended_ = true;
      else
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // Standard input ended and every line was taken.
  bool ended() const { return ended_ && buffer_.empty(); }

 private:
  std::string buffer_;
  bool ended_ = false;
};

// The interactive session of a saved phone; see the usage above.
int run_session(ov::sim::Connection& conn, const ov::sim::Outcome& out, bool motion,
                const std::string& host) {
  // connect_known may already have taken the welcome off the connection while it waited for a
  // refusal. Without passing that frame on, the frame after it would be mistaken for the welcome.
  auto start = ov::sim::read_session_start(conn, motion, out.first_session_frame);
  if (!start) {
    print({{"error", start.error().text}});
    return 1;
  }
  print({{"welcome", start->welcome}, {"motion_key", start->motion_key}});
  SessionInput input;
  auto last_sent = std::chrono::steady_clock::now();
  for (;;) {
    // This wait also sets the pace of an idle session: up to 100 ms for a command, then 10 ms of
    // silence for frames, and round again.
    std::optional<std::string> line = input.next_line(100ms);
    // next_line returns none both on a timeout and at the end of input, so ended() has to tell the
    // two apart.
    if (!line && input.ended()) {
      // The end of the commands ends the session the way a phone does.
      (void)ov::sim::send_goodbye(conn);
      // The goodbye's last answers are still printed; whether the desktop closes in that time does
      // not change the exit code.
      print_frames(conn, 300ms);
      return 0;
    }
    if (!line) {
      if (std::chrono::steady_clock::now() - last_sent >= kKeepAlive) {
        if (auto sent = ov::sim::send_ping(conn, kKeepAlivePayload); !sent) {
          print({{"error", sent.error().text}, {"closed", true}});
          return 1;
        }
        last_sent = std::chrono::steady_clock::now();
      }
      if (!print_frames(conn, 10ms))
        return 1;
      continue;
    }
    last_sent = std::chrono::steady_clock::now();
    std::istringstream words(*line);
    std::string command;
    words >> command;
    // The starting value counts as success, as the {} returned by send_frames does. A snapshot
    // sent whole relies on this, since its call returns a frame count that is not stored here.
    ov::Status sent;
    if (command == "key") {
      int usage = 0, modifiers = 0;
      words >> usage >> modifiers;
      // "key 4 2" sends the bytes 01 02 00 04 and five zeros, then the same report without
      // modifier and key. The second report is the release; without it the key would stay held
      // down.
      sent = ov::sim::send_hid(conn, ov::sim::keyboard_report(static_cast<std::uint8_t>(modifiers),
                                                              {static_cast<std::uint8_t>(usage)}));
      if (sent)
        sent = ov::sim::send_hid(conn, ov::sim::keyboard_report(0));
    } else if (command == "hid") {
      std::string hex;
      words >> hex;
      auto bytes = ov::from_hex(hex);
      sent = bytes ? ov::sim::send_hid(conn, *bytes) : ov::fail("bad hex");
    } else if (command == "text") {
      std::string text;
      // Skips the blanks after the command word and keeps the rest of the line as typed, inner
      // spaces included.
      std::getline(words >> std::ws, text);
      sent = ov::sim::send_text(conn, text);
    } else if (command == "motion" || command == "motion-udp") {
      std::uint64_t sequence = 0;
      words >> sequence;
      auto body = body_from(words);
      if (command == "motion") {
        sent = ov::sim::send_motion_sample(conn, sequence, body);
      } else {
        // A missing or unusable motion key gives an empty datagram, which is how a session started
        // without --motion 1 ends up with the error below.
        auto datagram = ov::sim::motion_datagram(start->motion_key, sequence, std::span(&body, 1));
        sent = datagram.empty()
                   ? ov::fail("no motion key")
                   : ov::sim::send_datagram(host, start->motion_key.value("port", 0), datagram);
      }
    } else if (command == "ping") {
      std::string hex;
      words >> hex;
      auto bytes = ov::from_hex(hex);
      sent = bytes ? ov::sim::send_ping(conn, *bytes) : ov::fail("bad hex");
    } else if (command == "goodbye") {
      sent = ov::sim::send_goodbye(conn);
    } else if (command == "layout") {
      std::string code;
      words >> code;
      sent = ov::sim::send_select_layout(conn, code);
    } else if (command == "bt") {
      std::string text;
      std::getline(words >> std::ws, text);
      // With exceptions turned off, broken JSON comes back as a discarded value, and the session
      // survives a typing mistake.
      auto report = nlohmann::json::parse(text, nullptr, false);
      sent = report.is_discarded() ? ov::fail("bad JSON") : ov::sim::send_bt_report(conn, report);
    } else if (command == "wake") {
      sent = ov::sim::send_bt_wake(conn);
    } else if (command == "probe") {
      int kind = 0;
      std::uint32_t sequence = 0;
      words >> kind >> sequence;
      sent = ov::sim::send_link_probe(conn, static_cast<std::uint8_t>(kind), sequence);
    } else if (command == "snapshot" || command == "interaction") {
      std::uint32_t generation = 0;
      std::size_t chunk = 4096;
      words >> generation;
      if (command == "snapshot")
        words >> chunk;
      // The JSON is sent as typed and is not parsed here, so malformed text can be tried too.
      std::string json;
      std::getline(words >> std::ws, json);
      if (command == "interaction") {
        sent = ov::sim::send_preset_interaction(conn, generation, json);
      } else if (auto frames = ov::sim::send_preset_snapshot(conn, generation, json, chunk);
                 !frames) {
        sent = frames.error();
      }
    } else if (command == "read") {
      // Keep-alive pings are sent just from the branch without a command, so none goes out during
      // this wait.
      int ms = 500;
      words >> ms;
      if (!print_frames(conn, std::chrono::milliseconds(ms)))
        return 1;
      continue;
    } else if (command.empty()) {
      continue;
    } else {
      // A wrong command is reported like a failed send and leaves the session open.
      sent = ov::fail("unknown command " + command);
    }
    if (!sent)
      print({{"error", sent.error().text}});
    // Prints the command's effects before the next line is taken. A connection that closes here is
    // the expected end after goodbye and a failure after another command; after a goodbye that
    // leaves it open the loop goes on.
    if (!print_frames(conn, 100ms))
      return command == "goodbye" ? 0 : 1;
  }
}

// Code 2 keeps a wrong call apart from a failed step, which gives 1, and standard error keeps the
// JSON output free of this text.
int usage_error() {
  std::cerr << kUsage;
  return 2;
}

// A port number; none for anything else.
std::optional<std::uint16_t> port_number(const std::string& text) {
  // The whole text must be digits: "47820x", "-1" and an empty text give none. The range is
  // checked before the cast, which would turn 70000 into 4464.
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > 65535)
    return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> words(argv + 1, argv + argc);
  const bool help = !words.empty() && (words[0] == "help" || words[0] == "-h");
  // Looked for before the other checks and at every position, so --help wins even in an otherwise
  // wrong call.
  if (help || std::find(words.begin(), words.end(), "--help") != words.end()) {
    std::cout << kUsage;
    return 0;
  }
  static const std::set<std::string> kCommands{"discover", "pair-code", "pair-qr", "connect",
                                               "session"};
  // A command with its option pairs has an odd number of words: "connect --id X" has three, while
  // "connect --id" has two and is refused.
  if (words.empty() || !kCommands.contains(words[0]) || words.size() % 2 == 0)
    return usage_error();
  const std::string& command = words[0];
  std::map<std::string, std::string> args;
  for (std::size_t i = 1; i + 1 < words.size(); i += 2) {
    if (!words[i].starts_with("--"))
      return usage_error();
    // Stored without the dashes; when an option is repeated, its last value counts.
    args[words[i].substr(2)] = words[i + 1];
  }
  auto arg = [&](const std::string& key, std::string fallback = {}) {
    auto it = args.find(key);
    return it == args.end() ? fallback : it->second;
  };
  const std::string host = arg("host", "127.0.0.1");
  // Both ports are checked for every command, even one that uses just the other.
  const auto tcp_port = port_number(arg("port", "47820"));
  const auto udp_port = port_number(arg("udp-port", "47821"));
  if (!tcp_port || !udp_port)
    return usage_error();

  if (command == "discover") {
    // Discovery is a single datagram exchange and is done before a phone or a TCP connection is
    // made. Its answer is printed as received, not through print.
    auto answer = ov::sim::discover(host, *udp_port, ov::sim::discovery_request());
    if (!answer) {
      print({{"error", answer.error().text}});
      return 1;
    }
    std::cout << *answer << std::endl;
    return 0;
  }

  auto phone = ov::sim::SimPhone::random(arg("name", "Sim Phone"));
  if (!arg("id").empty())
    phone.id = arg("id");
  phone.motion = arg("motion") == "1";
  if (arg("presets") == "1")
    phone.preset_mirror = "preset_mirror_v1";
  ov::sim::ConnectOptions options;
  options.host = host;
  options.port = *tcp_port;
  options.pin = arg("pin");
  // A person compares the code and answers on the desktop, which waits a minute for that.
  if (command == "pair-code")
    options.timeout = 65s;
  auto conn = ov::sim::Connection::open(options);
  if (!conn) {
    print({{"error", conn.error().text}});
    return 1;
  }
  // Printed without a pin too, so this fingerprint can be passed as --pin in a later call.
  print({{"connected", true}, {"fingerprint", (*conn)->fingerprint()}, {"id", phone.id}});

  ov::sim::Outcome out;
  if (command == "pair-code") {
    // The callback prints the code before pair_by_code waits for the desktop's decision; printed
    // afterwards, it could not be compared in time.
    out = ov::sim::pair_by_code(**conn, phone, [](const std::string& code) {
      print({{"code", code}});
    });
  } else if (command == "pair-qr") {
    out = ov::sim::pair_by_qr(**conn, phone, arg("link"));
  } else if (command == "connect") {
    out = ov::sim::connect_known(**conn, phone, arg("token"));
  } else if (command == "session") {
    out = ov::sim::connect_known(**conn, phone, arg("token"));
    if (!out.accepted) {
      print_outcome(out);
      return 1;
    }
    return run_session(**conn, out, phone.motion, host);
  }
  print_outcome(out);
  // A closed connection needs no test of its own, because the places that set closed_without_frame
  // set error as well.
  return out.refusal.is_null() && out.error.empty() ? 0 : 1;
}
