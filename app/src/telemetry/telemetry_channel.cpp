/*
 * A mutex-guarded deque and a condition variable join the senders to the receiver. Either end can
 * mark itself gone: sends are refused from then on, while messages queued before close() are still
 * handed out.
 */
#include "telemetry/telemetry_channel.h"

#include <utility>

namespace ov {

bool TelemetryChannel::send(TelemetryMessage message) {
  {
    std::lock_guard lock(mutex_);
    if (closed_ || receiver_gone_)
      return false;
    queue_.push_back(std::move(message));
  }
  ready_.notify_one();
  return true;
}

std::optional<TelemetryMessage> TelemetryChannel::receive() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return closed_ || !queue_.empty(); });
  if (queue_.empty())
    return std::nullopt;
  TelemetryMessage message = std::move(queue_.front());
  queue_.pop_front();
  return message;
}

void TelemetryChannel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

void TelemetryChannel::receiver_gone() {
  // Declared outside the locked block, so the dropped messages are destroyed after the mutex is
  // released.
  std::deque<TelemetryMessage> dropped;
  {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    dropped.swap(queue_);
  }
}

}  // namespace ov
