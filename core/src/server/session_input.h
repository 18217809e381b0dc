// What a session puts on the input channel, and the cleaning of a phone's typed text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "input/input_channel.h"
#include "server/server.h"

namespace ov {

// Queues one input action for the session whose input `counter` counts. False when the session
// has 256 messages in flight or the input thread is gone (the session then ends with
// "input_busy"); true, with the action dropped, when the session is closed. Takes no lock: a
// session closed meanwhile has its input cleared before its release is queued, and the input
// thread drops whatever of it comes after.
[[nodiscard]] bool send_input(Server& server, const std::shared_ptr<input::InputCounter>& counter,
                              input::InputAction action);

// Keeps tab, line feed and every character from U+0020 on except U+007F to U+009F; invalid
// UTF-8 reads as U+FFFD.
[[nodiscard]] std::string sanitize_text(std::string_view text);

}  // namespace ov
