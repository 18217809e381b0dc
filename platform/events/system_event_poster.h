// The event poster of the default services on this machine.
#pragma once

#include <memory>

#include "ports/recording_event_poster.h"

namespace ov {

// A recorder; the program puts its input backend's poster (input_backend/) in its place.
std::unique_ptr<RecordingEventPoster> make_system_event_poster();

}  // namespace ov
