// Saved phones beside the system's Bluetooth devices.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "main/services.h"
#include "store/phone.h"

namespace ov::app {

// The non-empty Bluetooth names of the saved phones, in stored order, duplicates kept.
[[nodiscard]] std::vector<std::string> saved_bt_names(std::span<const Phone> phones);

// The device named `name`, only when the name is not empty, occurs exactly once in `names`,
// exactly one device carries it and that device is not ambiguous.
[[nodiscard]] std::optional<BtDevice> match_bt_device(std::span<const BtDevice> devices,
                                                      std::span<const std::string> names,
                                                      std::string_view name);

// The view's "bt_here": none while no device list is held or when the name cannot be told
// apart; false when the name is one saved phone's and no device carries it; true when exactly
// one plain device carries it.
[[nodiscard]] std::optional<bool> bt_here(const std::optional<std::vector<BtDevice>>& devices,
                                          std::span<const std::string> names,
                                          std::string_view name);

}  // namespace ov::app
