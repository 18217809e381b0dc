// The breadcrumb trail: the last 60 things that happened on the phone link, each with the
// Unix second it was written. It lives in memory only and goes out with problem and crash
// reports; there is no log file.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

namespace ov {

struct Breadcrumb {
  std::uint64_t timestamp = 0;  // whole Unix seconds; 0 for a clock before 1970
  std::string message;          // "session_end:timeout", "bt:wake"
};

inline constexpr std::size_t kBreadcrumbLimit = 60;

class BreadcrumbTrail {
 public:
  using WallClock = std::function<std::chrono::system_clock::time_point()>;

  explicit BreadcrumbTrail(WallClock clock = &std::chrono::system_clock::now);

  // Appends a line, dropping the oldest once 60 are kept.
  void push(std::string message);

  // The report form of the trail, oldest first: one consistent snapshot.
  [[nodiscard]] nlohmann::json values() const;

  // The same, but gives up when the lock is not had within `wait`, and at once when this very
  // thread holds it: a fault raised inside the trail's own lock must not freeze the crash
  // report that wants to read it.
  [[nodiscard]] std::optional<nlohmann::json> try_values(std::chrono::milliseconds wait) const;

  // Test support: holds the trail's lock as an append would.
  class Hold {
   public:
    explicit Hold(BreadcrumbTrail& trail);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    BreadcrumbTrail& trail_;
  };

 private:
  nlohmann::json collect_locked() const;

  WallClock clock_;
  mutable std::timed_mutex mutex_;
  std::atomic<std::thread::id> holder_{};
  std::deque<Breadcrumb> lines_;
};

// The process-wide trail, made on first use and never destroyed, so that threads still
// running while the process exits can append safely.
BreadcrumbTrail& breadcrumb_trail();

void push_breadcrumb(std::string_view text);
// For a text the caller has just formatted and gives away.
void push_breadcrumb_owned(std::string text);

// Appends one {"category":"link","message":…,"timestamp":…} object per line, in order.
void collect_breadcrumbs(const std::deque<Breadcrumb>& lines, nlohmann::json& out);

}  // namespace ov
