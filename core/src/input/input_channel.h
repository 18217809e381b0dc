// The input channel: how phone sessions, the UDP service, the session registry and the quit
// sequence reach the input thread.
//
// One unbounded first-in-first-out queue with many senders and one receiver. Sending never
// blocks; what bounds the queue is each session's count of messages in flight (see
// send_session_input).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "async/oneshot.h"
#include "input/motion_sample.h"

namespace ov::input {

// Shared by a session's registry entry and every queued message of that session.
struct InputCounter {
  explicit InputCounter(std::uint64_t id) : session_id(id) {}
  const std::uint64_t session_id;
  // Messages sent and not yet taken off the channel.
  std::atomic<std::uint64_t> in_flight{0};
  // Cleared once, when the session closes: its queued input is then dropped unhandled and
  // text it is typing stops before the next chunk.
  std::atomic<bool> input_active{true};
  // What the input thread could not type as it stands of the session's texts (UTF-8), kept
  // until the session tells the phone: characters entered by their code point, and
  // characters not typed at all.
  std::mutex shortfall_mutex;
  std::string typed_by_code;
  std::string not_typed;
};

std::shared_ptr<InputCounter> make_input_counter(std::uint64_t session_id);

// Selects the keyboard layout of a language code; true when one was selected. The input
// thread calls it in order with the session's other input; it may wait for the main thread.
// It is never called while the server's state lock is held (the main thread may be waiting
// for that lock).
using SelectLayoutHook = std::function<bool(std::string_view code)>;

// The empty reply of a flush.
using FlushReply = OneshotSender<Unit>;

struct HidReport {
  std::vector<std::uint8_t> report;  // report id first; 0 to 10 bytes
};
struct Motion {
  bool via_tcp = false;
  MotionSamples samples;  // oldest first, never empty
};
struct Text {
  std::string text;  // sanitized UTF-8, not empty
};
struct SelectLayout {
  SelectLayoutHook hook;
  std::string code;
};
// Releases everything the session still holds.
struct SessionClosed {
  std::uint64_t session_id = 0;
};
// Answered once every message sent before it has been handled.
struct Flush {
  FlushReply reply;
};

using InputAction = std::variant<HidReport, Motion, Text, SelectLayout, SessionClosed, Flush>;

struct InputMessage {
  InputAction action;
  // Present for session input (HidReport, Motion, Text, SelectLayout); absent for
  // SessionClosed and Flush.
  std::shared_ptr<InputCounter> counter;
};

// In-flight limits: a session task's input, and motion that arrived by UDP. Both count the
// same in_flight, so UDP motion is dropped as soon as 128 messages of any kind are queued.
inline constexpr std::uint64_t kSessionInputLimit = 256;
inline constexpr std::uint64_t kUdpMotionLimit = 128;

enum class SendResult {
  sent,
  over_limit,  // dropped: the session has `limit` messages in flight
  closed,      // dropped: the input thread is gone
};

namespace detail {
struct ChannelState;
}

class InputReceiver;

// The sending end: cloneable, usable from any thread, never blocks.
class InputSender {
 public:
  InputSender(const InputSender& other);
  InputSender& operator=(const InputSender& other);
  InputSender(InputSender&& other) noexcept;
  InputSender& operator=(InputSender&& other) noexcept;
  ~InputSender();

  // Fails only when the receiving end is gone; the message is then dropped.
  bool send(InputMessage message) const;

  // The rules for a session's input: counts the message in flight and refuses it when
  // `limit` or more of the session's messages are already in flight (in_flight is then left
  // as it was). When the send itself fails because the input thread is gone, in_flight stays
  // raised; nothing will take the message off any more.
  SendResult send_session_input(std::shared_ptr<InputCounter> counter, InputAction action,
                                std::uint64_t limit = kSessionInputLimit) const;

  bool send_session_closed(std::uint64_t session_id) const;
  bool send_flush(FlushReply reply) const;

 private:
  friend std::pair<InputSender, InputReceiver> make_input_channel();
  explicit InputSender(std::shared_ptr<detail::ChannelState> state);
  std::shared_ptr<detail::ChannelState> state_;
};

// The receiving end, owned by the input thread.
class InputReceiver {
 public:
  InputReceiver(InputReceiver&& other) noexcept = default;
  InputReceiver& operator=(InputReceiver&& other) noexcept;
  InputReceiver(const InputReceiver&) = delete;
  InputReceiver& operator=(const InputReceiver&) = delete;
  // Drops the queued messages (a waiting flush then sees its sender dropped); later sends fail.
  ~InputReceiver();

  // Blocks until a message is available; none once every sending end is gone and the queue
  // is empty.
  std::optional<InputMessage> receive();
  // A message when one is queued now.
  std::optional<InputMessage> try_receive();

 private:
  friend std::pair<InputSender, InputReceiver> make_input_channel();
  explicit InputReceiver(std::shared_ptr<detail::ChannelState> state);
  void close();
  std::shared_ptr<detail::ChannelState> state_;
};

std::pair<InputSender, InputReceiver> make_input_channel();

}  // namespace ov::input
