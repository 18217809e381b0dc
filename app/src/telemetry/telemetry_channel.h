// The telemetry queue: unbounded, many producers (through the `Telemetry` sender mutex), one
// consumer (the sender thread). The consumer sees "closed" only after it took every message
// queued before the sending end went away.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <variant>

#include <nlohmann/json.hpp>

#include "async/oneshot.h"

namespace ov {

struct TelemetryEvent {
  nlohmann::json body;  // {"api_key", "distinct_id", "event", "properties"}
};

// Answered by the sender thread once every message queued before it was handled.
struct TelemetryFlush {
  OneshotSender<Unit> reply;
};

using TelemetryMessage = std::variant<TelemetryEvent, TelemetryFlush>;

class TelemetryChannel {
 public:
  // False once the channel is closed; the message is then dropped.
  bool send(TelemetryMessage message);
  // Blocks until a message arrives; none once the channel is closed and drained.
  std::optional<TelemetryMessage> receive();
  // The sending end is gone.
  void close();
  // The receiving end is gone (the sender thread ended or never started): sends fail.
  void receiver_gone();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<TelemetryMessage> queue_;
  bool closed_ = false;
  bool receiver_gone_ = false;
};

}  // namespace ov
