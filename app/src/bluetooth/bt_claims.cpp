/*
 * Walks a device list with a cursor and gives back, one per call, the devices that no other saved
 * phone claims; two helpers collect the phones' Bluetooth names. Nothing is stored here: the
 * position lives in the caller's cursor.
 */
#include "bluetooth/bt_claims.h"

namespace ov {
namespace {

// A saved Bluetooth name overrules the phone's name and model: with bt_name "Galaxy BT" and model
// "Galaxy", a device named "Galaxy" is not claimed.
bool claims(const Phone& phone, const BtDevice& device, std::string_view compared) {
  if (!phone.bt_name.empty())
    return phone.bt_name == device.name || phone.bt_name == compared;
  return phone.name == compared || phone.model == compared;
}

}  // namespace

std::optional<BtDevice> find_unclaimed_bt_device(BtDeviceCursor& cursor,
                                                 std::span<const Phone> phones,
                                                 std::string_view phone_id) {
  while (cursor.next < cursor.devices.size()) {
    // The cursor moves before the checks, so a skipped device is not looked at again by a later
    // call.
    const BtDevice& device = cursor.devices[cursor.next++];
    if (!device.can_unpair || !device.connected || !device.input)
      continue;
    const std::string_view compared =
        device.name == "Orvanel" ? std::string_view("iPhone") : std::string_view(device.name);
    bool claimed = false;
    for (const auto& phone : phones) {
      if (phone.id != phone_id && claims(phone, device, compared))
        claimed = true;
    }
    if (!claimed)
      return device;
  }
  return std::nullopt;
}

std::vector<std::string> linked_bt_names(std::span<const Phone> phones) {
  std::vector<std::string> names;
  for (const auto& phone : phones) {
    if (phone.bt_tells_link && !phone.bt_name.empty())
      names.push_back(phone.bt_name);
  }
  return names;
}

std::vector<std::string> saved_bt_names(std::span<const Phone> phones) {
  std::vector<std::string> names;
  for (const auto& phone : phones) {
    if (!phone.bt_name.empty())
      names.push_back(phone.bt_name);
  }
  return names;
}

}  // namespace ov
