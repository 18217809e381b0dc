// Whether AirDrop is open to everyone. Read from the other platform's settings tool, which this
// system does not have: the runner refuses it, so the answer here is always false.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

#include "process/process_runner.h"

namespace ov {

// The last answer and when it was read. The lock is held while the tool runs, so callers that
// come meanwhile wait for that one read instead of starting their own.
class AirDropCache {
 public:
  using Clock = std::chrono::steady_clock;
  explicit AirDropCache(std::function<Clock::time_point()> now = &Clock::now) : now_(std::move(now)) {}

  // Answers from the cache while it is younger than 15 whole seconds; otherwise runs
  // "/usr/bin/defaults read com.apple.sharingd DiscoverableMode" and answers whether its
  // trimmed output is exactly "Everyone" (false when it cannot run).
  [[nodiscard]] bool read(ProcessRunner& runner);

 private:
  std::function<Clock::time_point()> now_;
  std::mutex mutex_;
  std::optional<Clock::time_point> read_at_;
  bool everyone_ = false;
};

// The process-wide cache.
[[nodiscard]] bool read_airdrop_everyone(ProcessRunner& runner);

}  // namespace ov
