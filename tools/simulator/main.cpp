// orvanel-phone-sim: the phone's side of the link from the command line, one JSON line per
// step on standard output.
//
//   orvanel-phone-sim discover --udp-port N [--host H]
//   orvanel-phone-sim pair-code --port N [--pin FP] [--id ID] [--name NAME] [--host H]
//   orvanel-phone-sim pair-qr --port N --link LINK [--id ID] [--name NAME] [--host H]
//   orvanel-phone-sim connect --port N --id ID --token TOKEN [--pin FP] [--host H]
//   orvanel-phone-sim session --port N --id ID --token TOKEN [--pin FP] [--host H] [--motion 1]
//                             [--presets 1]
//
// "session" connects a saved phone, prints the welcome (and motion key), then takes one command
// a line on standard input and prints every frame the desktop sends as {"frame":TYPE,...}:
//   key USAGE [MODIFIERS]      a key press and release (keyboard reports)
//   hid HEX                    one HID report
//   text TEXT                  typed text
//   motion SEQ B0 B1 B2 B3 B4  one motion sample by TCP
//   motion-udp SEQ B0 B1 B2 B3 B4   one motion sample in an encrypted datagram
//   ping [HEX] | goodbye | layout CODE | bt JSON | wake | probe KIND SEQ
//   snapshot GEN CHUNK JSON    a preset snapshot answering watch generation GEN, in chunks of
//                              CHUNK bytes (at most 4096) (a phone started with --presets 1)
//   interaction GEN JSON       a preset interaction update
//   read [MS]                  prints the frames that arrive within MS milliseconds (500)
#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "common/hex.h"
#include "simulator/phone_sim.h"

namespace {

void print(const nlohmann::json& line) {
  std::cout << line.dump() << std::endl;
}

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

void print_frame(const ov::sim::Frame& frame) {
  nlohmann::json line = {{"frame", frame.type}};
  auto json = frame.json();
  if (!json.is_discarded() && !frame.payload.empty())
    line["json"] = json;
  else
    line["hex"] = ov::to_hex(frame.payload);
  print(line);
}

void print_frames(ov::sim::Connection& conn, std::chrono::milliseconds limit) {
  for (;;) {
    auto frame = conn.read(limit);
    if (!frame) {
      if (frame.error().text != "timeout")
        print({{"closed", true}});
      return;
    }
    print_frame(*frame);
  }
}

std::array<std::uint8_t, 5> body_from(std::istream& words) {
  std::array<std::uint8_t, 5> body{};
  for (auto& b : body) {
    int v = 0;
    words >> v;
    b = static_cast<std::uint8_t>(v);
  }
  return body;
}

// The interactive session of a saved phone; see the usage above.
int run_session(ov::sim::Connection& conn, const ov::sim::Outcome& out, bool motion,
                const std::string& host) {
  auto start = ov::sim::read_session_start(conn, motion, out.first_session_frame);
  if (!start) {
    print({{"error", start.error().text}});
    return 1;
  }
  print({{"welcome", start->welcome}, {"motion_key", start->motion_key}});
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    ov::Status sent;
    if (command == "key") {
      int usage = 0, modifiers = 0;
      words >> usage >> modifiers;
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
      std::getline(words >> std::ws, text);
      sent = ov::sim::send_text(conn, text);
    } else if (command == "motion" || command == "motion-udp") {
      std::uint64_t sequence = 0;
      words >> sequence;
      auto body = body_from(words);
      if (command == "motion") {
        sent = ov::sim::send_motion_sample(conn, sequence, body);
      } else {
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
      std::string json;
      std::getline(words >> std::ws, json);
      if (command == "interaction") {
        sent = ov::sim::send_preset_interaction(conn, generation, json);
      } else if (auto frames = ov::sim::send_preset_snapshot(conn, generation, json, chunk);
                 !frames) {
        sent = frames.error();
      }
    } else if (command == "read") {
      int ms = 500;
      words >> ms;
      print_frames(conn, std::chrono::milliseconds(ms));
      continue;
    } else if (command.empty()) {
      continue;
    } else {
      sent = ov::fail("unknown command " + command);
    }
    if (!sent)
      print({{"error", sent.error().text}});
    print_frames(conn, std::chrono::milliseconds(100));
  }
  return 0;
}

int usage() {
  std::cerr << "usage: orvanel-phone-sim discover|pair-code|pair-qr|connect|session "
               "[--option value]...\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2)
    return usage();
  std::string command = argv[1];
  std::map<std::string, std::string> args;
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    if (!key.starts_with("--"))
      return usage();
    args[key.substr(2)] = argv[i + 1];
  }
  auto arg = [&](const std::string& key, std::string fallback = {}) {
    auto it = args.find(key);
    return it == args.end() ? fallback : it->second;
  };
  const std::string host = arg("host", "127.0.0.1");

  if (command == "discover") {
    auto answer =
        ov::sim::discover(host, static_cast<std::uint16_t>(std::stoi(arg("udp-port", "47821"))),
                          ov::sim::discovery_request());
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
  options.port = static_cast<std::uint16_t>(std::stoi(arg("port", "47820")));
  options.pin = arg("pin");
  auto conn = ov::sim::Connection::open(options);
  if (!conn) {
    print({{"error", conn.error().text}});
    return 1;
  }
  print({{"connected", true}, {"fingerprint", (*conn)->fingerprint()}, {"id", phone.id}});

  ov::sim::Outcome out;
  if (command == "pair-code") {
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
  } else {
    return usage();
  }
  print_outcome(out);
  return out.refusal.is_null() && out.error.empty() ? 0 : 1;
}
