// The input thread "ov-input": the one consumer of the input channel and the only place where
// phone input becomes system input.
//
// It keeps each session's decoder and motion state, feeds the settings window's input test,
// flags gamepad input this system cannot use, posts every batch, releases what a closed
// session held, answers the quit sequence's flush and hands the layout choices phones make to
// the main thread. It never waits for the main thread. Nothing it receives stops it; it
// returns when the channel is closed.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "input/clock.h"
#include "input/hid_decoder.h"
#include "input/injector.h"
#include "input/input_channel.h"
#include "ports/recording_event_poster.h"

namespace ov::input {

// The App record's flags that the thread uses.
struct AppInputFlags {
  std::atomic<bool>* input_monitor = nullptr;  // the settings window's input test is on
  std::atomic<bool>* pad_dropped = nullptr;    // a phone's gamepad input could not be used
};

// What the thread needs of the application shell.
class InputShell {
 public:
  virtual ~InputShell() = default;
  // none until setup has made the App record.
  virtual std::optional<AppInputFlags> app_flags() = 0;
  // The page event "changed" to every page.
  virtual void emit_changed() = 0;
  // The page event "input" to the window "main"; payload is compact JSON. Failures are
  // ignored.
  virtual void emit_input(const std::string& payload) = 0;
};

struct InputThreadContext {
  InputReceiver receiver;
  Injector injector;  // holds the event poster and the clock
  // null: no shell (the link host); batches are posted without monitor and gamepad flag.
  InputShell* shell = nullptr;
  std::function<bool()> input_allowed;  // is_input_allowed
  std::ostream* diagnostics = nullptr;  // "[link-motion]" lines; standard error when null
};

// Per-session bookkeeping of motion samples.
struct MotionState {
  std::uint64_t last_seq = 0;
  std::uint64_t applied_udp = 0;
  std::uint64_t applied_tcp = 0;
  std::uint64_t stale_copies = 0;
  MonoTime last_line;
};

// The thread's body, split by message so that tests can drive it one step at a time.
//
// A text the poster has no room for just now (spare key codes still lent) is parked, not
// waited for: the thread goes on with the other sessions' input, and the session's own later
// input queues behind its text until the text is typed. A session that closes meanwhile drops
// the rest of its text at once. A flush is answered once no text is parked.
class InputWorker {
 public:
  explicit InputWorker(InputThreadContext context);

  // Receives and handles messages until the channel is closed.
  void run();
  // One message, as if no text were parked.
  void handle(InputMessage message);

  const std::map<std::uint64_t, HidState>& hid_table() const { return hid_; }
  const std::map<std::uint64_t, MotionState>& motion_table() const { return motion_; }
  Injector& injector() { return ctx_.injector; }

 private:
  // A session's text waiting for the poster's room, and the session's input that came since.
  struct ParkedText {
    std::shared_ptr<InputCounter> counter;
    TextTyping typing;
    MonoTime resume_at;
    std::deque<InputMessage> behind;
  };
  // Handles the message, or queues it behind its session's parked text or the parked texts.
  void take(InputMessage message);
  // Types on the parked texts whose time has come or whose session closed.
  void resume_due();
  void resume(std::uint64_t session_id, ParkedText text);
  InputBatch apply_motion(std::uint64_t session_id, const Motion& motion);
  InputBatch close_session(std::uint64_t session_id);
  void report(const InputBatch& batch);
  void tell_shortfall(InputCounter* counter);
  void write_motion_line(std::uint64_t session_id, const MotionState& m);

  InputThreadContext ctx_;
  std::map<std::uint64_t, MotionState> motion_;
  std::map<std::uint64_t, HidState> hid_;
  std::optional<MonoTime> last_move_report_;
  std::map<std::uint64_t, ParkedText> parked_;  // by session id
  std::vector<FlushReply> flushes_;             // answered once nothing is parked
};

void run_input_thread(InputThreadContext context);

// Starts run_input_thread on a new thread named "ov-input"; a thread that cannot be started is
// an internal fault ("input thread"). Setup detaches it; tests join it.
std::thread start_input_thread(InputThreadContext context);

// The input thread as the link host runs it: no shell, the steady clock, posting to a
// recorder that prints each posted event to json_lines (when given) as {"posted":{...}}.
std::thread start_recording_input_thread(InputReceiver receiver, RecordingEventPoster& poster,
                                         std::ostream* json_lines);

// One diagnostic line of a session's motion counts, line feed included.
std::string motion_line(std::uint64_t session_id, const MotionState& m);

}  // namespace ov::input
