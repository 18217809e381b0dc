// A Bluetooth service that is slow to answer, for tests: each read waits `delay`, then answers
// the report set (or its error). It notes the name of the thread that read last.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "bt_system/bluetooth_source.h"

namespace ov::testing {

class SlowBluetoothSource final : public BluetoothSource {
 public:
  SlowBluetoothSource(std::chrono::milliseconds delay, Result<BtSystemReport> report)
      : delay_(delay), report_(std::move(report)) {}

  Result<BtSystemReport> read() override {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    {
      std::lock_guard lock(mutex_);
      reader_ = name;
    }
    ++reads;
    std::this_thread::sleep_for(delay_);
    std::lock_guard lock(mutex_);
    return report_;
  }

  void set_report(Result<BtSystemReport> report) {
    std::lock_guard lock(mutex_);
    report_ = std::move(report);
  }
  std::string reader() const {
    std::lock_guard lock(mutex_);
    return reader_;
  }

  std::atomic<int> reads{0};

 private:
  const std::chrono::milliseconds delay_;
  mutable std::mutex mutex_;
  Result<BtSystemReport> report_;
  std::string reader_;
};

}  // namespace ov::testing
