// The system's Bluetooth devices from BlueZ (org.bluez on the system bus): the first adapter's
// Powered and Address, and for each of its devices Address, Name (else Alias), Paired and
// Connected.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "bt_system/bluetooth_source.h"

namespace ov {

class BluezBluetoothSource final : public BluetoothSource {
 public:
  // `bus_address` empty: the system bus. The connection is made at the first read and made
  // again after a failed one.
  explicit BluezBluetoothSource(std::string bus_address = {});
  ~BluezBluetoothSource() override;

  Result<BtSystemReport> read() override;

  struct Connection;

 private:
  std::string bus_address_;
  std::mutex mutex_;
  std::unique_ptr<Connection> connection_;
};

}  // namespace ov
