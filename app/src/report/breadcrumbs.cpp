/*
 * Keeps a bounded list of timed messages and turns it into JSON for reports. Appends and reads
 * share one timed mutex. An append takes it through Hold, which also notes the owning thread, so
 * that a bounded read on that same thread can give up at once. The free push functions feed one
 * shared trail.
 */
#include "report/breadcrumbs.h"

#include <utility>

namespace ov {
namespace {

std::uint64_t unix_seconds(std::chrono::system_clock::time_point t) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

}  // namespace

BreadcrumbTrail::BreadcrumbTrail(WallClock clock) : clock_(std::move(clock)) {}

BreadcrumbTrail::Hold::Hold(BreadcrumbTrail& trail) : trail_(trail) {
  trail_.mutex_.lock();
  trail_.holder_.store(std::this_thread::get_id());
}

BreadcrumbTrail::Hold::~Hold() {
  // Cleared before the unlock; in the other order this could wipe the id the next holder has just
  // stored.
  trail_.holder_.store(std::thread::id{});
  trail_.mutex_.unlock();
}

void BreadcrumbTrail::push(std::string message) {
  Hold hold(*this);
  if (lines_.size() >= kBreadcrumbLimit)
    lines_.pop_front();
  lines_.push_back({unix_seconds(clock_()), std::move(message)});
}

nlohmann::json BreadcrumbTrail::collect_locked() const {
  nlohmann::json out = nlohmann::json::array();
  collect_breadcrumbs(lines_, out);
  return out;
}

nlohmann::json BreadcrumbTrail::values() const {
  std::lock_guard lock(mutex_);
  return collect_locked();
}

std::optional<nlohmann::json> BreadcrumbTrail::try_values(std::chrono::milliseconds wait) const {
  // Only this thread stores its own id, so the comparison needs no lock. Trying to lock a
  // timed_mutex the thread already owns would be undefined.
  if (holder_.load() == std::this_thread::get_id())
    return std::nullopt;
  std::unique_lock lock(mutex_, std::defer_lock);
  if (!lock.try_lock_for(wait))
    return std::nullopt;
  return collect_locked();
}

BreadcrumbTrail& breadcrumb_trail() {
  static auto* trail = new BreadcrumbTrail();
  return *trail;
}

void push_breadcrumb(std::string_view text) {
  breadcrumb_trail().push(std::string(text));
}

void push_breadcrumb_owned(std::string text) {
  breadcrumb_trail().push(std::move(text));
}

void collect_breadcrumbs(const std::deque<Breadcrumb>& lines, nlohmann::json& out) {
  for (const auto& line : lines) {
    out.push_back({{"timestamp", line.timestamp}, {"category", "link"}, {"message", line.message}});
  }
}

}  // namespace ov
