#include "main/view.h"

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "main/bt_match.h"
#include "main/program_fixture.h"
#include "qr/qr_svg.h"
#include "server/pairing_ops.h"

namespace ov::app {
namespace {

using testing::ProgramFixture;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Works as an order check because ordered_json iterates in insertion order. With plain
// nlohmann::json the keys would come back sorted and a moved key would go unnoticed.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it)
    keys.push_back(it.key());
  return keys;
}

class ViewTest : public ProgramFixture {
 protected:
  // Parsing and dumping again must give the same text, which also rules out a repeated key, since
  // the parsed object would hold it once.
  Json view() {
    std::string text = call("get_view");
    auto parsed = Json::parse(text);
    EXPECT_EQ(parsed.dump(), text);  // compact: no white space anywhere
    return parsed;
  }
};

// Pins the complete key list, so a key added, renamed or moved in build_view has to be changed
// here too. The values are those of the fixture's defaults: one address, no phones, no Bluetooth
// list, no accent and no marker files.
TEST_F(ViewTest, HasItsKeysInOrderWithTheConstants) {
  start();
  auto v = view();
  EXPECT_EQ(keys_of(v),
            (std::vector<std::string>{
                "name", "preset_mirror", "preset_phones", "system_name", "addresses", "listening",
                "network", "pairing", "window_visible", "add_open", "pairing_left", "qr_svg",
                "phones", "connected", "sas", "autostart", "network_public", "airdrop_everyone",
                "platform", "permissions", "input_allowed", "input_wayland", "input_route",
                "input_request", "network_asked",
                "network_reached", "ports",
                "place", "tray_host", "window_buttons", "accent", "notice", "gamepad", "pad_dropped", "notifications",
                "blocked_app", "telemetry", "bt_visible", "bt_manage", "bt_phones",
                "bt_reconnecting", "lang", "lang_choice", "system_lang", "languages"}));
  EXPECT_EQ(v["preset_mirror"], true);
  EXPECT_EQ(v["platform"], "linux");
  EXPECT_EQ(v["permissions"], true);
  EXPECT_TRUE(v["gamepad"].is_null());
  EXPECT_EQ(v["pad_dropped"], false);
  EXPECT_EQ(v["bt_manage"], false);
  EXPECT_TRUE(v["blocked_app"].is_null());
  EXPECT_EQ(v["name"], "Test Desk");
  EXPECT_EQ(v["system_name"], "Test Desk");
  // The bare address, without a port; the port is joined to it just for the pairing link.
  EXPECT_EQ(v["addresses"], Json::array({"192.168.1.20"}));
  EXPECT_EQ(keys_of(v["network"]), (std::vector<std::string>{"profile", "medium", "adapter"}));
  EXPECT_EQ(v["network"]["adapter"], "eth0");
  EXPECT_EQ(v["phones"], Json::array());
  EXPECT_TRUE(v["connected"].is_null());
  EXPECT_EQ(v["network_reached"], false);
  EXPECT_EQ(v["bt_visible"], false);
  EXPECT_EQ(v["bt_phones"], Json::array());
  EXPECT_EQ(v["place"], "both");
  EXPECT_EQ(v["notifications"], true);
  EXPECT_EQ(v["telemetry"], true);
  EXPECT_TRUE(v["accent"].is_null());
  // An ASSERT, because the lines after it index into the array.
  ASSERT_EQ(v["languages"].size(), 8u);
  EXPECT_EQ(v["languages"][0]["code"], "en");
  EXPECT_EQ(keys_of(v["languages"][0]), (std::vector<std::string>{"code", "name"}));
}

// The texts that tell a firewall what to let in name the ports the link is bound to: the fixture
// asks the system for free ones.
TEST_F(ViewTest, PortsAreTheOnesTheLinkIsBoundTo) {
  start();
  ASSERT_TRUE(wait_listening());
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The UDP port is waited for separately from wait_listening(). The loop looks every 5 ms and
  // gives up after five seconds, so a port that does not come fails the assertion below instead of
  // hanging the test.
  while (server().udp_port.load() == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::uint16_t tcp = server().tcp_port.load();
  const std::uint16_t udp = server().udp_port.load();
  // With a port of 0 the view would fall back to the configured one, and the comparison below
  // would no longer be about bound ports.
  ASSERT_NE(tcp, 0);
  ASSERT_NE(udp, 0);
  EXPECT_EQ(view()["ports"], (Json{{"tcp", tcp}, {"udp", udp}}));
}

// A Wayland session without an X11 display is told apart from a display without XTest.
TEST_F(ViewTest, InputWaylandOnlyInAWaylandSessionWithoutAnX11Display) {
  // The environment of one case, without HOME, and the input_wayland expected from it.
  struct Case {
    std::map<std::string, std::string> env;
    bool wayland;
  };
  start();
  // Either variable alone marks a Wayland session, but a DISPLAY beside it gives false, and so
  // does an empty environment.
  for (const Case& c : {
           Case{{{"WAYLAND_DISPLAY", "wayland-0"}}, true},
           Case{{{"XDG_SESSION_TYPE", "wayland"}}, true},
           Case{{{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}, false},
           Case{{{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}}, false},
           Case{{}, false},
       }) {
    {
      // The program is already running at this point, so its environment is swapped under the
      // mutex. The lock ends before view() is called, which needs to read the environment itself.
      std::lock_guard lock(mutex_);
      env_ = c.env;
      // The assignment above replaced the whole map, so HOME has to be put back for each case.
      env_["HOME"] = home_.string();
    }
    EXPECT_EQ(view()["input_wayland"], c.wayland) << Json(c.env).dump();
  }
}

TEST_F(ViewTest, WithoutAddressesTheNetworkIsNullAndMarkersTurnFlagsOff) {
  lan_.clear();
  facts_.accent = RgbColor{0, 0.478, 1.0};
  start();
  // Written after start() on purpose: the markers are looked up for each view, not remembered from
  // the start. The temporary stream closes at the end of its statement, so the file is there
  // before view() runs.
  std::ofstream(data_ / "notifications-off") << "1";
  std::ofstream(data_ / "telemetry-off") << "1";
  auto v = view();
  EXPECT_EQ(v["addresses"], Json::array());
  EXPECT_TRUE(v["network"].is_null());
  EXPECT_EQ(v["notifications"], false);
  EXPECT_EQ(v["telemetry"], false);
  EXPECT_EQ(keys_of(v["accent"]), (std::vector<std::string>{"light", "dark"}));
  // One desktop colour serves both themes.
  EXPECT_EQ(v["accent"]["light"], v["accent"]["dark"]);
}

TEST_F(ViewTest, PhoneRowsAndBluetoothRowsKeepTheirKeyOrder) {
  Phone seen{"0123456789abcdef0123456789abcdef", "Pixel", "Pixel 8", std::string(64, 'a'), 10, 20};
  seen.bt_name = "Pixel BT";
  seen.bt_bonded = true;
  // Its last_seen is 0 and its bt_bonded is left unset, so network_reached below rests on the
  // other phone alone, and the null bt_bonded is seen beside a true one.
  Phone never{"fedcba9876543210fedcba9876543210", "iPhone", "iPhone 15", std::string(64, 'b'), 5, 0};
  save_phones({seen, never});
  start();
  auto v = view();
  ASSERT_EQ(v["phones"].size(), 2u);
  EXPECT_EQ(keys_of(v["phones"][0]),
            (std::vector<std::string>{"id", "name", "model", "connected", "paired_at", "last_seen",
                                      "bt_name", "bt_bonded", "bt_carries", "bt_here",
                                      "bt_tells_link"}));
  EXPECT_EQ(v["phones"][0]["bt_bonded"], true);
  EXPECT_TRUE(v["phones"][1]["bt_bonded"].is_null());
  EXPECT_TRUE(v["phones"][0]["bt_here"].is_null());  // no device list yet
  EXPECT_EQ(v["network_reached"], true);              // the first phone was seen

  // The device's name equals the first phone's bt_name, and both lists hold that name once, so
  // bt_here goes from null to true. The two empty values are le and classic, whose keys must still
  // be in the row.
  app().bt_devices.set(std::vector<BtDevice>{{"a1b2c3d4e5f6", "Pixel BT", std::nullopt, std::nullopt, false, true, true, true}});
  v = view();
  EXPECT_EQ(v["bt_visible"], true);
  EXPECT_EQ(v["phones"][0]["bt_here"], true);
  ASSERT_EQ(v["bt_phones"].size(), 1u);
  EXPECT_EQ(keys_of(v["bt_phones"][0]),
            (std::vector<std::string>{"id", "name", "ambiguous", "can_unpair", "le", "classic",
                                      "connected", "input"}));
}

TEST_F(ViewTest, ANoticeIsShownForSixHundredSeconds) {
  start();
  // The notice is stamped with the fixture's own time, so the case needs no real waiting.
  app().notice.set(Notice{"not_paired", Clock::time_point(std::chrono::seconds(now_.load()))});
  now_ += 599;
  EXPECT_EQ(view()["notice"], "not_paired");
  // The age is now 600 seconds, which is no longer less than the limit.
  now_ += 1;
  EXPECT_TRUE(view()["notice"].is_null());
}

TEST_F(ViewTest, PairingShowsTheLinkOnlyWhileTheAddDialogCanUseIt) {
  start();
  ASSERT_TRUE(wait_listening());
  // The guard wants all its conditions at once. These two flags are set by hand and the listener
  // was waited for; the visible window, allowed input and LAN address come from the fixture.
  app().network_asked = true;
  app().add_open = true;
  // The request number stands last in the record but first in the JSON object. The code counts
  // seven characters, its space included.
  app().sas.set(SasPrompt{"Pixel", "Pixel 8", "123 456", 4});
  open_pairing_window(server(), false);
  // The QR code's link names the port the link listens on (the system's pick in these tests).
  // Its expiry is read from the wall clock: the view's second is one of the two around it.
  const std::vector<std::string> addresses{"192.168.1.20:" + std::to_string(server().tcp_port.load())};
  // The address list has to be built just as build_view does it, address, colon and bound port, or
  // the two QR codes would differ. value() also fails the test if no pairing window is open.
  const auto before = qr_svg(pairing_link(server(), addresses).value()).value();
  auto v = view();
  const auto after = qr_svg(pairing_link(server(), addresses).value()).value();
  EXPECT_EQ(v["pairing"], true);
  EXPECT_TRUE(v["qr_svg"] == before || v["qr_svg"] == after);
  EXPECT_GT(v["pairing_left"].get<int>(), 0);
  EXPECT_EQ(keys_of(v["sas"]), (std::vector<std::string>{"request", "name", "model", "code"}));
  EXPECT_EQ(v["sas"]["code"].get<std::string>().size(), 7u);

  // The settings window is minimised: the view closes the window.
  shell_.window(shell::kMainWindow).minimized = true;
  // Everything else the guard asks for still holds, so this shows that one missing condition
  // closes the window.
  v = view();
  EXPECT_EQ(v["pairing"], false);
  EXPECT_TRUE(v["qr_svg"].is_null());
  EXPECT_TRUE(v["sas"].is_null());
  // Asks the server itself: the window must really be closed, not just left out of the view.
  EXPECT_FALSE(is_pairing_open(server()));
}

// Needs no running program, since the functions work on nothing but the lists passed in.
TEST(BtMatch, TellsThePhonesDeviceApartOnlyWhenTheNameIsUnique) {
  // The devices differ in name and ambiguity alone; they even share an id, so a match can come
  // from nothing but the name.
  auto device = [](std::string name, bool ambiguous = false) {
    return BtDevice{"000000000000", std::move(name), std::nullopt, std::nullopt, ambiguous, false, false, false};
  };
  // "B" is saved twice, for the case of two phones with one name.
  const std::vector<std::string> names{"A", "B", "B"};
  const std::optional<std::vector<BtDevice>> devices =
      std::vector<BtDevice>{device("A"), device("C"), device("C"), device("D", true)};
  // An empty result means "cannot tell", here because there is no device list; the next line gives
  // the same for a phone without a Bluetooth name.
  EXPECT_EQ(bt_here(std::nullopt, names, "A"), std::nullopt);
  EXPECT_EQ(bt_here(devices, names, ""), std::nullopt);
  EXPECT_EQ(bt_here(devices, names, "A"), true);
  EXPECT_EQ(bt_here(devices, names, "B"), std::nullopt);  // two saved phones share it
  EXPECT_EQ(bt_here(devices, {{"C"}}, "C"), std::nullopt);  // two devices carry it
  EXPECT_EQ(bt_here(devices, {{"D"}}, "D"), std::nullopt);  // ambiguous device
  // A definite false, unlike the empty results above: the list is there, the name belongs to one
  // phone, and no device carries it.
  EXPECT_EQ(bt_here(devices, {{"E"}}, "E"), false);
  // Takes the list itself, not an optional, so the caller has to check first that there is one.
  EXPECT_TRUE(match_bt_device(*devices, names, "A"));
  EXPECT_FALSE(match_bt_device(*devices, {{"E"}}, "E"));
}

}  // namespace
}  // namespace ov::app
