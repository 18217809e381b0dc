// The system's Bluetooth controller and its devices, as the system lists them.
//
// Backends: fixed reports for tests (below) and BlueZ over D-Bus (bluez_source.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace ov {

struct BtSystemDevice {
  std::string name;                    // the device's name as the system lists it
  std::optional<std::string> address;  // as the system writes it ("AA:BB:CC:DD:EE:FF")
  bool paired = false;
  bool connected = false;
  friend bool operator==(const BtSystemDevice&, const BtSystemDevice&) = default;
};

// The first controller and its known devices.
struct BtSystemReport {
  std::optional<std::string> controller_address;
  bool powered = false;
  std::vector<BtSystemDevice> devices;
  friend bool operator==(const BtSystemReport&, const BtSystemReport&) = default;
};

class BluetoothSource {
 public:
  virtual ~BluetoothSource() = default;
  // Blocking. An error when the system's Bluetooth service cannot be asked or has no controller.
  [[nodiscard]] virtual Result<BtSystemReport> read() = 0;
};

// Answers a fixed report (or error) and counts the reads, for tests.
class FixedBluetoothSource final : public BluetoothSource {
 public:
  Result<BtSystemReport> read() override {
    ++reads;
    return report;
  }
  Result<BtSystemReport> report = fail("no controller");
  int reads = 0;
};

}  // namespace ov
