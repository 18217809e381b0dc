#include "bluetooth/bt_devices.h"

#include <algorithm>
#include <map>

namespace ov {

nlohmann::ordered_json bt_device_json(const BtDevice& device) {
  using nlohmann::ordered_json;
  ordered_json out = ordered_json::object();
  out["id"] = device.id;
  out["name"] = device.name;
  out["ambiguous"] = device.ambiguous;
  out["can_unpair"] = device.can_unpair;
  out["le"] = device.le ? ordered_json(*device.le) : ordered_json(nullptr);
  out["classic"] = device.classic ? ordered_json(*device.classic) : ordered_json(nullptr);
  out["connected"] = device.connected;
  out["input"] = device.input;
  return out;
}

std::optional<std::string> bt_device_id(std::string_view address) {
  std::string id;
  for (const char c : address) {
    if (std::isxdigit(static_cast<unsigned char>(c)))
      id += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (id.size() != 12)
    return std::nullopt;
  return id;
}

std::optional<std::vector<BtDevice>> bt_devices_from_report(const BtSystemReport& report,
                                                            std::span<const std::string> names) {
  if (!report.powered)
    return std::nullopt;
  std::vector<BtDevice> out;
  // The system lists connected devices, then paired ones that are not connected; a device that
  // is neither (only seen nearby) is not in its list.
  for (const bool connected_pass : {true, false}) {
    for (const auto& device : report.devices) {
      const bool listed = connected_pass ? device.connected : device.paired && !device.connected;
      if (!listed || std::find(names.begin(), names.end(), device.name) == names.end())
        continue;
      if (!device.address || device.address->empty())
        return std::nullopt;
      auto id = bt_device_id(*device.address);
      if (!id)
        return std::nullopt;
      if (std::any_of(out.begin(), out.end(), [&](const BtDevice& d) { return d.id == *id; }))
        continue;
      BtDevice entry;
      entry.id = std::move(*id);
      entry.name = device.name;
      entry.connected = connected_pass;
      // Nothing here tells whether a phone's input link runs, and a phone is no input device
      // to the system; a connected phone is taken to have it (the pages show a phone without it
      // as still connecting).
      entry.input = connected_pass;
      out.push_back(std::move(entry));
    }
  }
  std::map<std::string_view, int> counts;
  for (const auto& device : out)
    ++counts[device.name];
  for (auto& device : out)
    device.ambiguous = counts[device.name] > 1;
  return out;
}

std::optional<std::vector<BtDevice>> read_bt_devices(BluetoothSource& source,
                                                     std::span<const std::string> names) {
  if (names.empty())
    return std::vector<BtDevice>{};
  const auto report = source.read();
  if (!report)
    return std::nullopt;
  return bt_devices_from_report(*report, names);
}

std::optional<std::vector<BtDevice>> refresh_bt_devices(BluetoothSource& source,
                                                        std::span<const std::string> names) {
  return read_bt_devices(source, names);
}

std::optional<std::vector<BtDevice>> BtDeviceCache::get() const {
  std::lock_guard lock(mutex_);
  return devices_;
}

void BtDeviceCache::replace(std::vector<BtDevice> devices) {
  std::lock_guard lock(mutex_);
  devices_ = std::move(devices);
}

}  // namespace ov
