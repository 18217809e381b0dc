// orvanel-phone-sim: the phone's side of the link from the command line, one JSON line per
// step on standard output.
//
//   orvanel-phone-sim discover --udp-port N [--host H]
//   orvanel-phone-sim pair-code --port N [--pin FP] [--id ID] [--name NAME] [--host H]
//   orvanel-phone-sim pair-qr --port N --link LINK [--id ID] [--name NAME] [--host H]
//   orvanel-phone-sim connect --port N --id ID --token TOKEN [--pin FP] [--host H]
#include <cstdio>
#include <iostream>
#include <map>
#include <string>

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

int usage() {
  std::cerr << "usage: orvanel-phone-sim discover|pair-code|pair-qr|connect [--option value]...\n";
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
  } else {
    return usage();
  }
  print_outcome(out);
  return out.refusal.is_null() && out.error.empty() ? 0 : 1;
}
