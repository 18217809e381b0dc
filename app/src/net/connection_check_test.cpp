/*
 * Exercises the connection check from its inputs to its two renderings, with fixed network data in
 * place of the machine's real interfaces. The fixture tests go through run_connection_check and so
 * also cover how LAN addresses are filtered and sorted. The last test fills ConnectionCheck
 * records by hand, which lets it reach firewall, profile and permission values that the fixture's
 * runs do not produce.
 */
#include "net/connection_check.h"

#include <gtest/gtest.h>

namespace ov {
namespace {

// value() throws on text that does not parse, so a mistyped address fails the test instead of
// passing as some other number.
std::uint32_t ip(const char* text) {
  return parse_ipv4(text).value();
}

Phone phone(std::string id, std::string name, std::uint64_t last_seen) {
  Phone p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.last_seen = last_seen;
  return p;
}

// GoogleTest builds a new fixture for each test, so the AirDrop cache and the inputs start fresh;
// within one test, repeated run() calls share them.
class ConnectionCheckTest : public ::testing::Test {
 protected:
  ConnectionCheck run() {
    ConnectionCheckEnv env{network_, runner_, airdrop_, std::nullopt};
    return run_connection_check(inputs_, env);
  }

  FixedNetworkSource network_;
  // Neither tool exists here: firewall "unknown", AirDrop false.
  LinuxProcessRunner runner_;
  AirDropCache airdrop_;
  ConnectionCheckInputs inputs_;
};

TEST_F(ConnectionCheckTest, AWorkingSetupAsTheCommandAnswersIt) {
  network_.addresses = std::vector<InterfaceAddress>{{"wlan0", ip("192.168.1.20")}};
  network_.primary = ip("192.168.1.20");
  // Filled by position: listening, network_asked, input_allowed, the saved phones, then the
  // connected ids.
  inputs_ = {true, true, true, {phone("a", "Pixel", 1700000000)}, {"a"}};
  ConnectionCheckEnv env{network_, runner_, airdrop_, std::nullopt};
  std::vector<std::string> tracked;
  // Each event is flattened to its name and JSON text, so one comparison checks the count, the
  // name and the properties.
  const auto answer = connection_check_command(inputs_, env, [&](std::string_view event, nlohmann::json p) {
    tracked.push_back(std::string(event) + " " + p.dump());
  });
  EXPECT_EQ(tracked, (std::vector<std::string>{R"(desktop_check {"failed":[]})"}));
  // Comparing the dumped text, not parsed values, also pins the order of the keys.
  EXPECT_EQ(answer.dump(),
            R"({"listening":true,"address":"192.168.1.20",)"
            R"("network":{"profile":"none","medium":"other","adapter":"wlan0"},"firewall":"unknown",)"
            R"("permissions":{"input":true,"network":true},"vpn":null,"airdrop_everyone":false,)"
            R"("last":["Pixel",1700000000,true]})");
}

TEST_F(ConnectionCheckTest, NothingUsableAtAll) {
  // Loopback and link-local addresses are both dropped from the LAN list, so address and network
  // come out null although two interfaces are listed and one of them is primary.
  network_.addresses = std::vector<InterfaceAddress>{{"lo", ip("127.0.0.1")}, {"eth0", ip("169.254.1.1")}};
  network_.primary = ip("169.254.1.1");
  const auto check = run();
  EXPECT_EQ(connection_check_json(check).dump(),
            R"({"listening":false,"address":null,"network":null,"firewall":"unknown",)"
            R"("permissions":{"input":false,"network":false},"vpn":null,"airdrop_everyone":false,)"
            R"("last":null})");
  // The unknown firewall and the false AirDrop answer add no key; only a definite problem does.
  EXPECT_EQ(list_failed_checks(check),
            (std::vector<std::string>{"listening", "accessibility", "local_network", "no_phone"}));
}

TEST_F(ConnectionCheckTest, TheLastPhoneIsTheConnectedOneElseTheLatestElseTheLaterListed) {
  struct Case {
    std::vector<Phone> phones;
    std::vector<std::string> connected;
    LastConnection expected;
  };
  // In row order: a connected phone beats a newer one, the newest wins when none is connected, and
  // a tie in both respects goes to the later entry, whether the phones are unconnected or
  // connected.
  const Case cases[] = {
      {{phone("a", "Old", 100), phone("b", "New", 200)}, {"a"}, {"Old", 100, true}},
      {{phone("a", "Old", 100), phone("b", "New", 200)}, {}, {"New", 200, false}},
      {{phone("a", "First", 100), phone("b", "Second", 100)}, {}, {"Second", 100, false}},
      {{phone("a", "First", 100), phone("b", "Second", 100)}, {"a", "b"}, {"Second", 100, true}},
  };
  for (const auto& c : cases) {
    inputs_.saved_phones = c.phones;
    inputs_.connected_phone_ids = c.connected;
    EXPECT_EQ(run().last, c.expected) << c.expected.name;
  }
}

TEST_F(ConnectionCheckTest, AVpnIsTheVirtualInterfaceThatCarriesThePrimaryAddress) {
  // utun3 matches a virtual word and sorts behind en0 even though it carries the primary address,
  // so the address shown stays en0's while the VPN names utun3.
  network_.addresses = std::vector<InterfaceAddress>{{"en0", ip("192.168.1.5")}, {"utun3", ip("10.8.0.2")}};
  network_.primary = ip("10.8.0.2");
  auto check = run();
  EXPECT_EQ(check.address, "192.168.1.5");
  EXPECT_EQ(check.vpn, "utun3");

  // The same primary address on en1, whose name holds no virtual word, is not a VPN.
  network_.addresses = std::vector<InterfaceAddress>{{"en0", ip("192.168.1.5")}, {"en1", ip("10.8.0.2")}};
  EXPECT_EQ(run().vpn, std::nullopt);
  network_.primary.reset();
  EXPECT_EQ(run().vpn, std::nullopt);
}

TEST(FailedChecks, KeysInTheirFixedOrder) {
  // The defaults already mean not listening, input not allowed, network not asked and no phone, so
  // four of the eight expected keys need no assignment here.
  ConnectionCheck all_bad;
  all_bad.adapter = "en0";
  all_bad.address = "10.0.0.2";
  all_bad.profile = "public";
  all_bad.vpn = "utun3";
  all_bad.airdrop_everyone = true;
  all_bad.firewall = "blocks";
  EXPECT_EQ(list_failed_checks(all_bad),
            (std::vector<std::string>{"listening", "network_public", "vpn", "airdrop_everyone",
                                      "firewall", "accessibility", "local_network", "no_phone"}));

  struct Case {
    std::string name;
    ConnectionCheck check;
    std::vector<std::string> expected;
  };
  // The baseline yields no keys: its untouched defaults, such as the unknown firewall and the
  // missing adapter, do not count as problems.
  ConnectionCheck good;
  good.listening = true;
  good.input = InputPermission::allowed;
  good.network = true;
  good.last = LastConnection{"Pixel", 1, false};
  // Changes a copy of the baseline, so each row differs from it only by its own lambda and rows
  // cannot affect one another.
  auto with = [&](auto change) {
    ConnectionCheck c = good;
    change(c);
    return c;
  };
  const Case cases[] = {
      {"good", good, {}},
      {"firewall allows", with([](auto& c) { c.firewall = "allows"; }), {}},
      {"firewall off", with([](auto& c) { c.firewall = "off"; }), {}},
      {"public without adapter", with([](auto& c) { c.profile = "public"; }), {}},
      {"not applicable", with([](auto& c) {
         // The network flag is cleared as well, to show that not_applicable hides local_network
         // and not just accessibility.
         c.input = InputPermission::not_applicable;
         c.network = false;
       }),
       {}},
      {"no input", with([](auto& c) { c.input = InputPermission::not_allowed; }), {"accessibility"}},
      {"not asked", with([](auto& c) { c.network = false; }), {"local_network"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(list_failed_checks(c.check), c.expected) << c.name;

  const auto json = connection_check_json(with([](auto& c) { c.input = InputPermission::not_applicable; }));
  EXPECT_TRUE(json["permissions"].is_null());
}

}  // namespace
}  // namespace ov
