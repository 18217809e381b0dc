#include "bluetooth/bt_devices.h"

#include <pthread.h>

#include <atomic>
#include <thread>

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

std::optional<std::string> BtControllerAddress::known() const {
  std::lock_guard lock(mutex_);
  return address_;
}

std::function<std::optional<std::string>()> bt_controller_address_hook(
    std::shared_ptr<BluetoothSource> source) {
  struct Reader {
    std::shared_ptr<BluetoothSource> source;
    BtControllerAddress cell;
    std::atomic<bool> reading{false};
  };
  auto reader = std::make_shared<Reader>();
  reader->source = std::move(source);
  return [reader]() -> std::optional<std::string> {
    if (auto address = reader->cell.known())
      return address;
    if (!reader->reading.exchange(true)) {
      // Detached: a read that hangs must not hold up the program's end; the thread keeps what
      // it uses.
      std::thread([reader] {
        pthread_setname_np(pthread_self(), "ov-bt-address");
        (void)reader->cell.get(*reader->source);
        reader->reading = false;
      }).detach();
    }
    return std::nullopt;
  };
}

}  // namespace ov
