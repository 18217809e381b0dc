/*
 * Checks the AirDrop cache, the firewall state, the probe and the address helpers. Scripted
 * process answers, a hand-driven clock and fixed interface lists take the place of the system, so
 * those results do not vary with the machine. A few checks use the real Linux process runner and
 * real sockets instead. The call lists kept by the fake runner show how often a tool was started
 * and with which arguments.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "net/airdrop.h"
#include "net/firewall.h"
#include "net/local_network_probe.h"
#include "net/network_source.h"

namespace ov {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

ProcessOutput output(std::string out, int code = 0) {
  return ProcessOutput{code, false, std::move(out)};
}

// The first read happens at 100 s. At 114 s the answer is 14 s old and comes from the cache; at
// 115 s it is exactly 15 s old, which already counts as expired, so the tool runs a second time.
TEST(AirDrop, ReadIsCachedForFifteenWholeSeconds) {
  Clock::time_point now(100s);
  AirDropCache cache([&] { return now; });
  FakeProcessRunner runner([](const auto&) { return output("  Everyone\n"); });
  EXPECT_TRUE(cache.read(runner));
  now += 14s;
  EXPECT_TRUE(cache.read(runner));
  EXPECT_EQ(runner.calls().size(), 1u);
  now += 1s;
  EXPECT_TRUE(cache.read(runner));
  ASSERT_EQ(runner.calls().size(), 2u);
  EXPECT_EQ(runner.calls()[0].argv, (std::vector<std::string>{"/usr/bin/defaults", "read",
                                                              "com.apple.sharingd", "DiscoverableMode"}));
}

// The match is case-sensitive but ignores surrounding white space, as "Everyone" with a line break
// still passes. A tool that cannot start reads as false.
TEST(AirDrop, OnlyEveryoneIsTrue) {
  const std::pair<Result<ProcessOutput>, bool> cases[] = {
      {output("Everyone"), true},
      {output("Everyone\n", 1), true},  // the exit status is not looked at
      {output("Contacts Only\n"), false},
      {output("everyone"), false},
      {output(""), false},
      {fail("could not start"), false},
  };
  for (const auto& [answer, expected] : cases) {
    // A fresh cache for each case; a shared one would keep returning the first answer.
    AirDropCache cache;
    FakeProcessRunner runner([&](const auto&) { return answer; });
    EXPECT_EQ(cache.read(runner), expected);
  }
  // This system has no such tool.
  AirDropCache cache;
  LinuxProcessRunner linux_runner;
  EXPECT_FALSE(cache.read(linux_runner));
}

// `runs` pins where the questions stop. A failed global query or a non-zero exit ends in "unknown"
// after one run, and a disabled firewall ends there too. A block-all answer settles it after two.
// Otherwise the application itself is asked about in a third run, even when the block-all query
// failed.
TEST(Firewall, StatesFromTheToolsAnswers) {
  struct Case {
    std::optional<ProcessOutput> global, block_all, app;  // none: the tool fails
    std::optional<std::filesystem::path> executable;
    std::string expected;
    std::size_t runs;
  };
  const std::filesystem::path exe = "/Applications/Orvanel.app/Contents/MacOS/Orvanel";
  // The last two cases have no executable or one outside an application bundle. There is then
  // nothing to ask about in a third run, and the result is "allows".
  const Case cases[] = {
      {std::nullopt, {}, {}, exe, "unknown", 1},
      {output("Firewall is enabled. (State = 1)", 1), {}, {}, exe, "unknown", 1},
      {output("Firewall is DisAbled. (State = 0)"), {}, {}, exe, "off", 1},
      {output("Firewall is enabled."), output("Block all ENABLED!"), {}, exe, "blocks", 2},
      {output("Firewall is enabled."), output("Block all DISABLED!"),
       output("the app is blocked from incoming"), exe, "blocks", 3},
      {output("Firewall is enabled."), std::nullopt, output("the app is permitted"), exe, "allows", 3},
      {output("Firewall is enabled."), output("disabled"), {}, std::nullopt, "allows", 2},
      {output("Firewall is enabled."), output("disabled"), {}, std::filesystem::path("/a/b"), "allows", 2},
  };
  for (const auto& c : cases) {
    // The second argument tells the three queries apart; an empty optional plays a tool that could
    // not be started.
    FakeProcessRunner runner([&](const std::vector<std::string>& argv) -> Result<ProcessOutput> {
      const auto& which = argv.at(1) == "--getglobalstate" ? c.global
                          : argv.at(1) == "--getblockall"  ? c.block_all
                                                           : c.app;
      if (!which)
        return fail("could not start");
      return *which;
    });
    EXPECT_EQ(firewall_state(runner, c.executable), c.expected) << c.expected << " " << c.runs;
    const auto calls = runner.calls();
    EXPECT_EQ(calls.size(), c.runs);
    // The tool must be given the bundle folder, three levels above the executable, not the
    // executable itself.
    if (calls.size() == 3) {
      EXPECT_EQ(calls[2].argv, (std::vector<std::string>{"/usr/libexec/ApplicationFirewall/socketfilterfw",
                                                        "--getappblocked", "/Applications/Orvanel.app"}));
    }
  }
  LinuxProcessRunner linux_runner;
  EXPECT_EQ(firewall_state(linux_runner, current_executable()), "unknown");
}

TEST(ProbeSocket, IsBoundToAnyAddressAndAPortOfItsOwn) {
  auto socket = bind_probe_socket();
  ASSERT_TRUE(socket) << socket.error().text;
  sockaddr_in local{};
  socklen_t length = sizeof local;
  ASSERT_EQ(::getsockname(socket->fd(), reinterpret_cast<sockaddr*>(&local), &length), 0);
  EXPECT_EQ(local.sin_family, AF_INET);
  EXPECT_EQ(local.sin_addr.s_addr, htonl(INADDR_ANY));
  // Binding to port 0 makes the system pick a free port. Zero is the same in either byte order, so
  // no conversion is needed.
  EXPECT_NE(local.sin_port, 0);
}

TEST(LocalNetworkProbe, GoesToEachUpNonLoopbackBroadcastAddressOnce) {
  // A receiver on loopback stands in for the LAN: the listed "broadcast" addresses are
  // loopback ones, so nothing leaves this machine.
  const int receiver = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(receiver, 0);
  // With this limit a lost datagram makes the test fail after two seconds instead of blocking it
  // forever.
  const timeval wait{2, 0};
  ::setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(receiver, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
  // The bind above left the port to the system; reading the address back into `at` gives the port
  // that the probe must be sent to.
  socklen_t length = sizeof at;
  ASSERT_EQ(::getsockname(receiver, reinterpret_cast<sockaddr*>(&at), &length), 0);

  FixedNetworkSource source;
  const std::uint32_t loopback = INADDR_LOOPBACK;
  source.addresses = std::vector<InterfaceAddress>{
      {"lan0", 0xC0A80114, true, false, loopback},
      {"lan1", 0xC0A80115, true, false, loopback},           // the same broadcast: once
      {"down0", 0x0A000001, false, false, 0x0A0000FF},       // down
      {"lo", 0x7F000001, true, true, 0x7FFFFFFF},            // loopback
      {"ptp0", 0x0A080002, true, false, std::nullopt},       // no broadcast address
  };
  EXPECT_EQ(probe_broadcast_addresses(source), std::vector<std::uint32_t>{loopback});
  // `at` holds the port in network order, while the probe expects host order and converts it
  // itself. The count is 1 because lan0 and lan1 share one address.
  EXPECT_EQ(send_local_network_probe(source, ntohs(at.sin_port)), 1u);
  // The buffer is larger than the probe, so extra bytes would show up in the comparison. A timeout
  // gives -1 and compares as empty text.
  char got[8] = {};
  const auto n = ::recv(receiver, got, sizeof got, 0);
  EXPECT_EQ(std::string(got, n > 0 ? static_cast<std::size_t>(n) : 0), "OVHI");
  ::close(receiver);
}

// 0xC0A80114 splits into C0, A8, 01 and 14, which is 192, 168, 1 and 20. Text with only three
// octets is refused, not padded.
TEST(Ipv4Text, RoundTrips) {
  EXPECT_EQ(ipv4_text(0xC0A80114), "192.168.1.20");
  EXPECT_EQ(parse_ipv4("10.0.0.255"), 0x0A0000FFu);
  EXPECT_FALSE(parse_ipv4("10.0.0"));
}

}  // namespace
}  // namespace ov
