/*
 * Decides whether a saved phone's Bluetooth name points at one system device beyond doubt. The
 * names of the saved phones travel with the name in question, so a name shared by two phones
 * counts as unknown instead of matching. match_bt_device yields the device itself, while bt_here
 * turns the same tests into yes, no or unknown.
 */
#include "main/bt_match.h"

#include <algorithm>

namespace ov::app {
namespace {

std::size_t devices_named(std::span<const BtDevice> devices, std::string_view name) {
  return static_cast<std::size_t>(std::count_if(
      devices.begin(), devices.end(), [&](const BtDevice& d) { return d.name == name; }));
}

bool held_once(std::span<const std::string> names, std::string_view name) {
  return std::count(names.begin(), names.end(), name) == 1;
}

}  // namespace

std::vector<std::string> saved_bt_names(std::span<const Phone> phones) {
  std::vector<std::string> names;
  for (const auto& phone : phones) {
    if (!phone.bt_name.empty())
      names.push_back(phone.bt_name);
  }
  return names;
}

std::optional<BtDevice> match_bt_device(std::span<const BtDevice> devices,
                                        std::span<const std::string> names,
                                        std::string_view name) {
  if (name.empty() || !held_once(names, name) || devices_named(devices, name) != 1)
    return std::nullopt;
  auto it = std::find_if(devices.begin(), devices.end(),
                         [&](const BtDevice& d) { return d.name == name; });
  // find_if cannot have returned end() here, because the count above was exactly one.
  if (it->ambiguous)
    return std::nullopt;
  return *it;
}

std::optional<bool> bt_here(const std::optional<std::vector<BtDevice>>& devices,
                            std::span<const std::string> names, std::string_view name) {
  if (!devices || name.empty() || !held_once(names, name))
    return std::nullopt;
  // Two devices of that name, or a single ambiguous one, fall through to unknown.
  if (devices_named(*devices, name) == 0)
    return false;
  if (match_bt_device(*devices, names, name))
    return true;
  return std::nullopt;
}

}  // namespace ov::app
