// The system's Bluetooth devices that carry the names of saved phones, as the view shows them.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bt_system/bluetooth_source.h"

namespace ov {

struct BtDevice {
  std::string id;    // the address's 12 hexadecimal digits, upper case
  std::string name;  // exactly as the system lists it
  bool ambiguous = false;   // another device of the list has the same name
  bool can_unpair = false;  // never on this system
  std::optional<std::string> le;       // always none on this system
  std::optional<std::string> classic;  // always none on this system
  bool connected = false;
  bool input = false;  // its input link runs: connected, and an input device
  friend bool operator==(const BtDevice&, const BtDevice&) = default;
};

// {"id", "name", "ambiguous", "can_unpair", "le", "classic", "connected", "input"} in this order.
[[nodiscard]] nlohmann::ordered_json bt_device_json(const BtDevice& device);

// The address's hexadecimal digits in upper case when there are exactly 12, else none.
[[nodiscard]] std::optional<std::string> bt_device_id(std::string_view address);

// The devices of the report whose name is one of `names` (byte for byte): connected devices
// first, then paired ones that are not connected; the first device of an id wins; devices that
// share a name are ambiguous. None when the controller is off, or a wanted device has no
// address or one without exactly 12 hexadecimal digits (one bad wanted device spoils the list;
// devices not wanted are never looked at).
[[nodiscard]] std::optional<std::vector<BtDevice>> bt_devices_from_report(
    const BtSystemReport& report, std::span<const std::string> names);

// Empty at once for no names (nothing is read); none when the system's list cannot be read or
// is not usable. Blocking.
[[nodiscard]] std::optional<std::vector<BtDevice>> read_bt_devices(
    BluetoothSource& source, std::span<const std::string> names);
[[nodiscard]] std::optional<std::vector<BtDevice>> refresh_bt_devices(
    BluetoothSource& source, std::span<const std::string> names);

// The device list the program keeps (the view's "bt_phones"): none until a read succeeded,
// then replaced whole by each successful read and never emptied by a failed one.
class BtDeviceCache {
 public:
  [[nodiscard]] std::optional<std::vector<BtDevice>> get() const;
  void replace(std::vector<BtDevice> devices);

 private:
  mutable std::mutex mutex_;
  std::optional<std::vector<BtDevice>> devices_;
};

// The system's Bluetooth controller address (12 upper-case hex digits), read from the first
// controller whether it is on or not. Once found it is kept for good; a read that finds none
// keeps nothing, so the next call reads again.
class BtControllerAddress {
 public:
  // Reads the system when nothing is kept yet. Blocking.
  [[nodiscard]] std::optional<std::string> get(BluetoothSource& source);
  // What is kept, without asking the system.
  [[nodiscard]] std::optional<std::string> known() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> address_;
};

// The phone link's `bt_controller_address` hook, with the program's one address cell. It never
// waits for the system (it runs in every phone's welcome, on the link's thread): it answers what
// the cell holds, and while that is nothing, a call that finds no read running starts one on a
// thread of its own, "ov-bt-address", whose result later welcomes carry.
[[nodiscard]] std::function<std::optional<std::string>()> bt_controller_address_hook(
    std::shared_ptr<BluetoothSource> source);

}  // namespace ov
