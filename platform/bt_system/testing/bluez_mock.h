// Test-only: drives python3-dbusmock's "bluez5" template on a private bus (adapters, devices,
// pairing, connection, properties), so the BlueZ reader can be tested without a controller.
#pragma once

#include <string>
#include <vector>

#include "testing/private_bus.h"

namespace ov::testing {

class BluezMock {
 public:
  // Starts the mock on `bus`; `ok()` says whether it came up.
  explicit BluezMock(PrivateBus& bus);
  ~BluezMock();
  BluezMock(const BluezMock&) = delete;
  BluezMock& operator=(const BluezMock&) = delete;

  [[nodiscard]] bool ok() const { return process_.running() && connection_ != nullptr; }

  // Each returns false when the mock refused.
  bool add_adapter(const std::string& name, const std::string& system_name);
  // Adds an unpaired, unconnected device; `address` like "AA:BB:CC:DD:EE:FF".
  bool add_device(const std::string& adapter, const std::string& address, const std::string& name);
  bool pair(const std::string& adapter, const std::string& address);
  bool connect(const std::string& adapter, const std::string& address);
  // Sets string or bool properties of a device or adapter ("Icon", "Powered", ...).
  bool set_text(const std::string& path, const std::string& interface, const std::string& name,
                const std::string& value);
  bool set_flag(const std::string& path, const std::string& interface, const std::string& name,
                bool value);

  static std::string device_path(const std::string& adapter, const std::string& address);

 private:
  ChildProcess process_;
  void* connection_ = nullptr;  // GDBusConnection
};

}  // namespace ov::testing
