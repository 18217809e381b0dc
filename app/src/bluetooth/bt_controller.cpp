#include "bluetooth/bt_devices.h"

namespace ov {

std::optional<std::string> BtControllerAddress::get(BluetoothSource& source) {
  {
    std::lock_guard lock(mutex_);
    if (address_)
      return address_;
  }
  // Read without the lock: a slow system answer must not hold up callers that find the cell
  // filled meanwhile. The controller's power state does not matter here.
  const auto report = source.read();
  if (!report || !report->controller_address)
    return std::nullopt;
  auto id = bt_device_id(*report->controller_address);
  if (!id)
    return std::nullopt;
  std::lock_guard lock(mutex_);
  if (!address_)
    address_ = std::move(id);
  return address_;
}

std::optional<std::string> bt_controller_address(BluetoothSource& source) {
  static BtControllerAddress cell;
  return cell.get(source);
}

}  // namespace ov
