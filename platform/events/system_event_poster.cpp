/*
 * Creates a new recording poster and hands its ownership to the caller.
 */
#include "events/system_event_poster.h"

namespace ov {

std::unique_ptr<RecordingEventPoster> make_system_event_poster() {
  return std::make_unique<RecordingEventPoster>();
}

}  // namespace ov
