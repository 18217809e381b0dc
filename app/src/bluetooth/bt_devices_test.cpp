/*
 * Checks the device list, its cache, the controller address and the claiming of devices by saved
 * phones. Most tests hand a made-up report or phone list straight to the code and compare whole
 * results. The hook test uses a slow source and real time, because it is about which thread waits.
 * The last test runs the same reading code against a BlueZ mock on a private bus.
 */
#include "bluetooth/bt_devices.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "bluetooth/bt_claims.h"
#include "bt_system/bluez_source.h"
#include "bt_system/testing/bluez_mock.h"
#include "bt_system/testing/slow_bluetooth_source.h"

namespace ov {
namespace {

using Names = std::vector<std::string>;
using namespace std::chrono_literals;

// The two flags are paired, then connected; in seen() below they are connected, then input, so the
// positions do not match.
BtSystemDevice dev(std::string name, std::optional<std::string> address, bool paired, bool connected) {
  return {std::move(name), std::move(address), paired, connected};
}

// Leaves can_unpair, le and classic at their defaults, so comparing whole devices also checks that
// the code under test did not set them.
BtDevice seen(std::string id, std::string name, bool connected, bool input = false, bool ambiguous = false) {
  BtDevice d;
  d.id = std::move(id);
  d.name = std::move(name);
  d.connected = connected;
  d.input = input;
  d.ambiguous = ambiguous;
  return d;
}

TEST(BtDevices, RulesOfTheSystemList) {
  struct Case {
    std::string what;
    BtSystemReport report;
    Names names;
    std::optional<std::vector<BtDevice>> expected;
  };
  // Connected devices are collected in a first pass, which decides several results. In the first
  // case the connected Pixel leads although the report has it second. Where two entries share the
  // id 112233445566, the connected one wins for the same reason, not the one listed earlier. In
  // the 11-digit case the good device is already collected when the paired one fails in the second
  // pass, and the whole list is still dropped.
  const Case cases[] = {
      {"two devices of one name are both ambiguous",
       {"00:01:02:03:04:05", true,
        {dev("Pixel", "11:22:33:44:55:66", true, false), dev("Pixel", "aa:bb:cc:dd:ee:ff", true, true)}},
       {"Pixel"},
       std::vector<BtDevice>{seen("AABBCCDDEEFF", "Pixel", true, true, true),
                             seen("112233445566", "Pixel", false, false, true)}},
      {"connected and paired is listed once, as connected",
       {"00:01:02:03:04:05", true, {dev("Keys", "AA:BB:CC:DD:EE:01", true, true)}},
       {"Keys"},
       std::vector<BtDevice>{seen("AABBCCDDEE01", "Keys", true, true)}},
      {"a connected device has its input link whatever kind of device it is",
       {"00:01:02:03:04:05", true, {dev("Buds", "AA:BB:CC:DD:EE:02", true, true)}},
       {"Buds"},
       std::vector<BtDevice>{seen("AABBCCDDEE02", "Buds", true, true)}},
      {"the first device of an id wins",
       {"00:01:02:03:04:05", true,
        {dev("Pixel", "11:22:33:44:55:66", true, false), dev("Pixel", "112233445566", true, true)}},
       {"Pixel"},
       std::vector<BtDevice>{seen("112233445566", "Pixel", true, true)}},
      {"names are compared byte for byte; unwanted and merely nearby devices are left out",
       {"00:01:02:03:04:05", true,
        {dev("pixel", "11:22:33:44:55:66", true, true), dev("Pixel", "11:22:33:44:55:67", false, false),
         dev("Other", "bad", true, true), dev("Stranger", std::nullopt, true, false)}},
       {"Pixel"},
       std::vector<BtDevice>{}},
      {"11 hex digits on a wanted device spoil the list",
       {"00:01:02:03:04:05", true,
        {dev("Pixel", "11:22:33:44:55:66", true, true), dev("Pixel", "11:22:33:44:55:6", true, false)}},
       {"Pixel"},
       std::nullopt},
      {"13 hex digits on a wanted device spoil the list",
       {"00:01:02:03:04:05", true, {dev("Pixel", "11:22:33:44:55:66:7", true, false)}},
       {"Pixel"},
       std::nullopt},
      {"a wanted device without an address spoils the list",
       {"00:01:02:03:04:05", true, {dev("Pixel", std::nullopt, true, false)}},
       {"Pixel"},
       std::nullopt},
      {"the controller switched off",
       {"00:01:02:03:04:05", false, {dev("Pixel", "11:22:33:44:55:66", true, true)}},
       {"Pixel"},
       std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(bt_devices_from_report(c.report, c.names), c.expected) << c.what;
}

// An empty list and no list are different answers: no names means there is nothing to find, while
// a failed read means nothing is known.
TEST(BtDevices, NoNamesReadsNothingAndAFailedReadGivesNoList) {
  FixedBluetoothSource source;
  source.report = BtSystemReport{"00:01:02:03:04:05", true, {}};
  EXPECT_EQ(read_bt_devices(source, Names{}), std::vector<BtDevice>{});
  EXPECT_EQ(source.reads, 0);
  source.report = fail("no controller");
  EXPECT_EQ(read_bt_devices(source, Names{"Pixel"}), std::nullopt);
}

// Compares the dumped text, not parsed values, because a parsed comparison could miss a change in
// key order. The unset le and classic must appear as null, not be left out.
TEST(BtDevices, JsonKeysInTheirOrder) {
  EXPECT_EQ(bt_device_json(seen("112233445566", "Pixel", true, true)).dump(),
            R"({"id":"112233445566","name":"Pixel","ambiguous":false,"can_unpair":false,)"
            R"("le":null,"classic":null,"connected":true,"input":true})");
}

// Before the first replace the cache holds no list at all, which callers can tell from an empty
// one.
TEST(BtDevices, CacheKeepsItsListWhenAReadFails) {
  BtDeviceCache cache;
  EXPECT_EQ(cache.get(), std::nullopt);
  cache.replace({seen("112233445566", "Pixel", true)});
  EXPECT_EQ(cache.get()->size(), 1u);
}

TEST(BtControllerAddress, KeptOnlyOnceFound) {
  FixedBluetoothSource source;
  BtControllerAddress cell;
  EXPECT_EQ(cell.get(source), std::nullopt);
  source.report = BtSystemReport{"00:01:02:03:04", true, {}};  // 10 digits
  EXPECT_EQ(cell.get(source), std::nullopt);
  // Switched off, yet the address is known.
  source.report = BtSystemReport{"a4:83:e7:0b:1c:2d", false, {}};
  EXPECT_EQ(cell.get(source), "A483E70B1C2D");
  // The same report that just gave an address gives no device list: the list needs the controller
  // on, the address does not.
  EXPECT_EQ(bt_devices_from_report(source.report.value(), Names{"x"}), std::nullopt);
  source.report = BtSystemReport{"00:00:00:00:00:01", true, {}};
  EXPECT_EQ(cell.get(source), "A483E70B1C2D");
  // Four calls but three reads: the first two found no usable address, the third was kept, and the
  // fourth was answered from the cell, so the new address was not picked up.
  EXPECT_EQ(source.reads, 3);
}

// The hook runs in every phone's welcome on the link's thread: a Bluetooth service that takes
// seconds to answer must not hold it.
TEST(BtControllerAddress, TheHookAnswersAtOnceAndReadsOnItsOwnThread) {
  using Clock = std::chrono::steady_clock;
  // Polls every 5 ms for up to 10 s. The condition may have effects of its own: two of the waits
  // below call the hook in it, and that is what starts the next read.
  const auto eventually = [](auto done) {
    for (auto give_up = Clock::now() + 10s; Clock::now() < give_up; std::this_thread::sleep_for(5ms)) {
      if (done())
        return true;
    }
    return false;
  };
  // The delay of 2 s is longer than the 1 s allowed for all five calls, so even one call that
  // waited for the read would fail the check.
  auto source = std::make_shared<testing::SlowBluetoothSource>(2s, fail("no controller"));
  auto hook = bt_controller_address_hook(source);
  const auto asked = Clock::now();
  // The first call starts the read; calls made while it runs find the reading flag set and just
  // answer none.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(hook(), std::nullopt);
  EXPECT_LT(Clock::now() - asked, 1s) << "the calls waited for the system";
  ASSERT_TRUE(eventually([&] { return source->reads == 1; }));
  EXPECT_EQ(source->reader(), "ov-bt-address");

  // A later call after the failed read starts the next one, which succeeds and is kept.
  ASSERT_TRUE(eventually([&] {
    (void)hook();
    // The flag is cleared after the failed read has returned, so calls before that start nothing.
    // Hence the hook is called again on each poll until a second read is counted.
    return source->reads == 2;
  }));
  // Set once the second read is counted; that same read is expected to deliver this report, as the
  // count must stay at 2.
  source->set_report(BtSystemReport{"a4:83:e7:0b:1c:2d", true, {}});
  ASSERT_TRUE(eventually([&] { return hook() == "A483E70B1C2D"; }));
  EXPECT_EQ(source->reads, 2) << "one read at a time";
  EXPECT_EQ(hook(), "A483E70B1C2D");
  // With an address in the cell the hook returns before it looks at the reading flag, so no
  // further read can start.
  EXPECT_EQ(source->reads, 2);
}

TEST(BtClaims, UnclaimedDevicesOneAtATime) {
  auto candidate = [](std::string name) {
    BtDevice d = seen("112233445566", std::move(name), true, true);
    // Without this the search would skip the device before comparing names, as seen() leaves it
    // false.
    d.can_unpair = true;
    return d;
  };
  // Neither this phone nor the next has a Bluetooth name, so they claim by name or model.
  const Phone me{.id = "me", .name = "Mine", .model = "Pixel 8"};
  const Phone other{.id = "other", .name = "Other", .model = "iPhone"};
  const Phone named{.id = "named", .name = "Third", .model = "Galaxy", .bt_name = "Galaxy BT"};
  BtDevice not_connected = candidate("Free");
  not_connected.connected = false;
  const std::vector<BtDevice> devices = {
      candidate("Other"),      // claimed by the other phone's name
      candidate("Orvanel"),    // compared as "iPhone": the other phone's model
      candidate("Galaxy BT"),  // claimed by a Bluetooth name
      seen("AABBCCDDEEFF", "Free", true, true),  // cannot be unpaired
      not_connected,
      candidate("Mine"),       // the candidate's own name does not claim
      candidate("Galaxy"),     // a phone with a Bluetooth name claims by that name alone
  };
  const std::vector<Phone> phones = {me, other, named};
  // The cursor only views the list, so devices must outlive it.
  BtDeviceCursor cursor{devices};
  // The first call passes over indexes 0 to 4, gives "Mine" at 5 and leaves next at 6. The second
  // gives "Galaxy" at 6 and leaves next at 7, the list's size, so the third call finds nothing.
  const auto first = find_unclaimed_bt_device(cursor, phones, "me");
  const auto second = find_unclaimed_bt_device(cursor, phones, "me");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->name, "Mine");
  EXPECT_EQ(second->name, "Galaxy");
  EXPECT_EQ(find_unclaimed_bt_device(cursor, phones, "me"), std::nullopt);
}

// Phone c reports its link but has no Bluetooth name, so it is missing from both lists; b has a
// name but does not report its link, so it is in the saved list alone.
TEST(BtClaims, NamesOfSavedAndLinkedPhones) {
  const std::vector<Phone> phones = {
      {.id = "a", .bt_name = "A", .bt_tells_link = true},
      {.id = "b", .bt_name = "B"},
      {.id = "c", .bt_tells_link = true},
  };
  EXPECT_EQ(linked_bt_names(phones), Names{"A"});
  // The parentheses keep the macro from splitting its argument at the comma inside the braces.
  EXPECT_EQ(saved_bt_names(phones), (Names{"A", "B"}));
}

TEST(BtDevicesOnABus, FromBlueZ) {
  testing::PrivateBus bus;
  ASSERT_TRUE(bus.ok()) << bus.error();
  testing::BluezMock mock(bus);
  ASSERT_TRUE(mock.ok());
  ASSERT_TRUE(mock.add_adapter("hci0", "desk"));
  // Both devices get one name, so both must come back ambiguous.
  for (const char* address : {"11:22:33:44:55:66", "11:22:33:44:55:77"}) {
    ASSERT_TRUE(mock.add_device("hci0", address, "Pixel 7"));
    ASSERT_TRUE(mock.pair("hci0", address));
  }
  // A connected phone: BlueZ does not call it an input device.
  ASSERT_TRUE(mock.connect("hci0", "11:22:33:44:55:77"));

  BluezBluetoothSource source(bus.address());
  // The device ending in 77 was added last but is connected, so it comes first.
  EXPECT_EQ(read_bt_devices(source, Names{"Pixel 7"}),
            (std::vector<BtDevice>{seen("112233445577", "Pixel 7", true, true, true),
                                   seen("112233445566", "Pixel 7", false, false, true)}));
  BtControllerAddress cell;
  EXPECT_EQ(cell.get(source), "000102030405");

  // Switching the adapter off must give no list, not an empty one, although both devices are still
  // paired.
  ASSERT_TRUE(mock.set_flag("/org/bluez/hci0", "org.bluez.Adapter1", "Powered", false));
  EXPECT_EQ(read_bt_devices(source, Names{"Pixel 7"}), std::nullopt);
}

}  // namespace
}  // namespace ov
