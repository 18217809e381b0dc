// What a receive on one of the async building blocks can answer besides a value.
#pragma once

#include <cstdint>

namespace ov {

// A value that carries nothing: the reply of a one-shot channel that only says "done".
struct Unit {
  friend bool operator==(Unit, Unit) = default;
};

enum class RecvCode {
  closed,     // the sending side is gone (a one-shot sender dropped unsent, every sender gone)
  lagged,     // broadcast only: the receiver fell behind and lost `missed` values
  timeout,    // a plain-thread wait reached its time limit
  empty,      // take() on a source that is not ready
  cancelled,  // an awaited receive was cancelled by its caller; nothing was consumed
};

struct RecvError {
  RecvCode code = RecvCode::closed;
  std::uint64_t missed = 0;  // for lagged: how many values this receiver lost

  friend bool operator==(const RecvError&, const RecvError&) = default;
};

}  // namespace ov
