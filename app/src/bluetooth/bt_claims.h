// Which saved phone a system Bluetooth device belongs to.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bluetooth/bt_devices.h"
#include "store/phone.h"

namespace ov {

// A position in a device list; `find_unclaimed_bt_device` moves it past each device it gives.
struct BtDeviceCursor {
  std::span<const BtDevice> devices;
  std::size_t next = 0;
};

// The next device after the cursor that can be unpaired, is connected, is an input device and
// that no saved phone other than `phone_id` claims (by its Bluetooth name, else by its name or
// model; a device named "Orvanel" is compared as "iPhone"). None when the list is used up. On
// this system no device can be unpaired, so it never gives one.
[[nodiscard]] std::optional<BtDevice> find_unclaimed_bt_device(BtDeviceCursor& cursor,
                                                               std::span<const Phone> phones,
                                                               std::string_view phone_id);

// The Bluetooth names of the saved phones that report their link, non-empty ones only.
[[nodiscard]] std::vector<std::string> linked_bt_names(std::span<const Phone> phones);
// The non-empty Bluetooth names of all saved phones.
[[nodiscard]] std::vector<std::string> saved_bt_names(std::span<const Phone> phones);

}  // namespace ov
