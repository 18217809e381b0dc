// Changing or probing a system Bluetooth pairing, which this system does not offer, and the
// `bt_unpair` page command around it.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bluetooth/bt_devices.h"
#include "common/result.h"
#include "store/phone.h"

namespace ov {

inline constexpr std::string_view kNotOnThisSystem = "Not on this system.";

// Whether a device holds an input link: always the error "Not on this system." here.
[[nodiscard]] Result<bool> read_bt_link_state();

// Removes the system pairing of the device: always the error "Not on this system." here.
[[nodiscard]] Status unpair_bt_device(std::string_view id, std::span<const std::string> names);

struct BtUnpairEnv {
  BluetoothSource& source;
  BtDeviceCache& cache;                             // the program's device list
  std::function<std::vector<Phone>()> saved_phones;  // a copy of the saved phones
  std::function<void()> emit_changed;                // the page event "changed"
  // The blocking steps; tests replace them.
  std::function<Status(std::string_view, std::span<const std::string>)> unpair = &unpair_bt_device;
};

// The page command {id}: writes the breadcrumb "bt:unpair", unpairs with the names of the phones
// that report their link, and after a success re-reads the device list into the cache, emits
// "changed" and answers null (success). An error is the text the page shows unchanged; on this
// system always "Not on this system.", with the cache and the view left as they were. Blocking:
// the program runs it on a worker thread.
[[nodiscard]] Status bt_unpair(std::string_view id, BtUnpairEnv& env);

}  // namespace ov
