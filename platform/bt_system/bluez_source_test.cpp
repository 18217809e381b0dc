/*
 * Checks the BlueZ reader end to end over a real message bus, with a mock in place of the daemon.
 * Each test starts a private bus first and builds both the mock and the source from it, so the two
 * meet only through that bus. The mock is changed between reads, and the same source object is
 * read again to see the new state.
 */
#include "bt_system/bluez_source.h"

#include <gtest/gtest.h>

#include "bt_system/testing/bluez_mock.h"

namespace ov {
namespace {

using testing::BluezMock;

TEST(BluezSource, ReadsTheFirstAdapterAndItsDevices) {
  testing::PrivateBus bus;
  ASSERT_TRUE(bus.ok()) << bus.error();
  BluezMock mock(bus);
  ASSERT_TRUE(mock.ok());
  ASSERT_TRUE(mock.add_adapter("hci0", "desk"));
  ASSERT_TRUE(mock.add_adapter("hci1", "dongle"));
  ASSERT_TRUE(mock.add_device("hci0", "11:22:33:44:55:66", "Pixel 7"));
  ASSERT_TRUE(mock.pair("hci0", "11:22:33:44:55:66"));
  ASSERT_TRUE(mock.add_device("hci0", "AA:BB:CC:DD:EE:01", "Keys"));
  ASSERT_TRUE(mock.pair("hci0", "AA:BB:CC:DD:EE:01"));
  ASSERT_TRUE(mock.connect("hci0", "AA:BB:CC:DD:EE:01"));
  ASSERT_TRUE(mock.add_device("hci0", "AA:BB:CC:DD:EE:02", "Stranger"));
  // Sits under hci1, so its absence from the expected list shows that other adapters' devices are
  // left out.
  ASSERT_TRUE(mock.add_device("hci1", "AA:BB:CC:DD:EE:03", "Elsewhere"));

  BluezBluetoothSource source(bus.address());
  const auto report = source.read();
  ASSERT_TRUE(report) << report.error().text;
  EXPECT_TRUE(report->powered);
  EXPECT_EQ(report->controller_address, "00:01:02:03:04:05");
  // In object-path order; only the first adapter's devices.
  EXPECT_EQ(report->devices, (std::vector<BtSystemDevice>{
                                 {"Pixel 7", "11:22:33:44:55:66", true, false},
                                 {"Keys", "AA:BB:CC:DD:EE:01", true, true},
                                 {"Stranger", "AA:BB:CC:DD:EE:02", false, false},
                             }));

  ASSERT_TRUE(mock.set_flag("/org/bluez/hci0", "org.bluez.Adapter1", "Powered", false));
  const auto off = source.read();
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->powered);
}

TEST(BluezSource, NoControllerOrNoServiceIsAnError) {
  testing::PrivateBus bus;
  ASSERT_TRUE(bus.ok()) << bus.error();
  // Made before the mock, so the first read finds no org.bluez; the same object must then recover
  // once the service and an adapter appear.
  BluezBluetoothSource source(bus.address());
  EXPECT_FALSE(source.read()) << "no BlueZ on the bus";
  BluezMock mock(bus);
  ASSERT_TRUE(mock.ok());
  EXPECT_FALSE(source.read()) << "BlueZ without an adapter";
  ASSERT_TRUE(mock.add_adapter("hci0", "desk"));
  EXPECT_TRUE(source.read()) << "the connection is made again after a failed read";
}

}  // namespace
}  // namespace ov
