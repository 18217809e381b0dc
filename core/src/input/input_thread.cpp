#include "input/input_thread.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <iostream>
#include <system_error>

#include "common/fault.h"
#include "common/short_slices.h"
#include "input/monitor_feed.h"

namespace ov::input {

namespace {

constexpr std::chrono::seconds kMotionLineInterval{5};

bool neutral(const GamepadValues& v) {
  return v == GamepadValues{};
}

}  // namespace

std::string motion_line(std::uint64_t session_id, const MotionState& m) {
  return "[link-motion] session=" + std::to_string(session_id) +
         " applied_udp=" + std::to_string(m.applied_udp) +
         " applied_tcp=" + std::to_string(m.applied_tcp) +
         " stale_copies=" + std::to_string(m.stale_copies) + "\n";
}

InputWorker::InputWorker(InputThreadContext context) : ctx_(std::move(context)) {}

void InputWorker::run() {
  for (;;) {
    resume_due();
    std::optional<InputMessage> message;
    if (parked_.empty()) {
      message = ctx_.receiver.receive();
    } else {
      MonoTime next = parked_.begin()->second.resume_at;
      for (const auto& [id, text] : parked_)
        next = std::min(next, text.resume_at);
      message = ctx_.receiver.receive_until(next);
    }
    if (message)
      take(std::move(*message));
    else if (parked_.empty() || ctx_.receiver.closed())
      break;
  }
  parked_.clear();
  flushes_.clear();
  motion_.clear();
  hid_.clear();
}

void InputWorker::take(InputMessage message) {
  if (auto* flush = std::get_if<Flush>(&message.action); flush && !parked_.empty()) {
    flushes_.push_back(std::move(flush->reply));
    return;
  }
  std::optional<std::uint64_t> session;
  if (message.counter)
    session = message.counter->session_id;
  else if (const auto* closed = std::get_if<SessionClosed>(&message.action))
    session = closed->session_id;
  if (session) {
    if (auto parked = parked_.find(*session); parked != parked_.end()) {
      parked->second.behind.push_back(std::move(message));
      return;
    }
  }
  handle(std::move(message));
}

void InputWorker::resume_due() {
  const MonoTime now = ctx_.injector.clock();
  for (auto it = parked_.begin(); it != parked_.end();) {
    const ParkedText& text = it->second;
    const bool closed = text.counter && !text.counter->input_active.load();
    if (text.resume_at > now && !closed) {
      ++it;
      continue;
    }
    const std::uint64_t session = it->first;
    ParkedText resumed = std::move(it->second);
    it = parked_.erase(it);
    // A text parked again goes in before `it`: this pass does not meet it twice.
    resume(session, std::move(resumed));
  }
  if (parked_.empty()) {
    for (FlushReply& reply : flushes_)
      (void)reply.send(Unit{});
    flushes_.clear();
  }
}

void InputWorker::resume(std::uint64_t session, ParkedText text) {
  const std::atomic<bool>* cancel = text.counter ? &text.counter->input_active : nullptr;
  const auto at = type_text(ctx_.injector, text.typing, cancel);
  tell_shortfall(text.counter.get());
  if (at) {
    text.resume_at = *at;
    parked_.emplace(session, std::move(text));
    return;
  }
  while (!text.behind.empty()) {
    InputMessage next = std::move(text.behind.front());
    text.behind.pop_front();
    handle(std::move(next));
    if (auto again = parked_.find(session); again != parked_.end()) {
      // Another text of the session waits: the rest stays behind it.
      for (InputMessage& rest : text.behind)
        again->second.behind.push_back(std::move(rest));
      return;
    }
  }
}

void InputWorker::handle(InputMessage message) {
  const std::atomic<bool>* cancel = nullptr;
  if (message.counter) {
    // Lowered before anything else, so that a session's limit counts only what still waits.
    message.counter->in_flight.fetch_sub(1);
    if (!message.counter->input_active.load())
      return;
    cancel = &message.counter->input_active;
  }

  InputBatch batch;
  std::visit(
      [&](auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, HidReport>) {
          const std::uint64_t id = message.counter ? message.counter->session_id : 0;
          auto [it, fresh] = hid_.try_emplace(id);
          if (fresh)
            it->second.session_id = id;
          batch = decode_hid_report(it->second, a.report);
        } else if constexpr (std::is_same_v<T, Motion>) {
          batch = apply_motion(message.counter ? message.counter->session_id : 0, a);
        } else if constexpr (std::is_same_v<T, Text>) {
          batch.emplace_back(event::Text{std::move(a.text)});
        } else if constexpr (std::is_same_v<T, SelectLayout>) {
          if (a.hook)
            (void)a.hook(a.code);
        } else if constexpr (std::is_same_v<T, SessionClosed>) {
          batch = close_session(a.session_id);
        } else if constexpr (std::is_same_v<T, Flush>) {
          (void)a.reply.send(Unit{});
        }
      },
      message.action);

  if (batch.empty())
    return;
  report(batch);
  if (const auto* text = std::get_if<event::Text>(&batch.front())) {
    TextTyping typing{split_text(text->text)};
    const auto at = type_text(ctx_.injector, typing, cancel);
    // What a part typed so far could not type is told now, not when the whole text is done.
    tell_shortfall(message.counter.get());
    if (at) {
      const std::uint64_t session = message.counter ? message.counter->session_id : 0;
      parked_.emplace(session, ParkedText{message.counter, std::move(typing), *at, {}});
    }
    return;
  }
  post_input_events(ctx_.injector, batch, cancel);
}

// A character is never dropped without a word: what the poster could not type as it stands
// goes to the session, which tells the phone, and to the input test.
void InputWorker::tell_shortfall(InputCounter* counter) {
  const TextShortfall shortfall = ctx_.injector.poster.take_text_shortfall();
  if (shortfall.empty())
    return;
  if (counter != nullptr) {
    std::lock_guard lock(counter->shortfall_mutex);
    counter->typed_by_code += shortfall.by_code;
    counter->not_typed += shortfall.not_typed;
  }
  if (!ctx_.shell)
    return;
  const std::optional<AppInputFlags> flags = ctx_.shell->app_flags();
  if (!flags || !flags->input_monitor || !flags->input_monitor->load() || !ctx_.input_allowed ||
      !ctx_.input_allowed())
    return;
  std::vector<MonitorPair> pairs;
  if (!shortfall.by_code.empty())
    pairs.push_back(MonitorPair{"by_code", shortfall.by_code});
  if (!shortfall.not_typed.empty())
    pairs.push_back(MonitorPair{"untyped", shortfall.not_typed});
  ctx_.shell->emit_input(monitor_payload(pairs));
}

InputBatch InputWorker::apply_motion(std::uint64_t session_id, const Motion& motion) {
  const MonoTime now = ctx_.injector.clock();
  auto [mit, made] = motion_.try_emplace(session_id);
  MotionState& m = mit->second;
  if (made)
    m.last_line = now;

  std::vector<const MotionSample*> kept;
  for (const MotionSample& s : motion.samples) {
    if (s.sequence > m.last_seq) {
      m.last_seq = s.sequence;
      ++(motion.via_tcp ? m.applied_tcp : m.applied_udp);
      kept.push_back(&s);
    } else {
      ++m.stale_copies;
    }
  }
  if (now - m.last_line >= kMotionLineInterval) {
    m.last_line = now;
    write_motion_line(session_id, m);
  }

  InputBatch batch;
  auto [hit, fresh] = hid_.try_emplace(session_id);
  if (fresh)
    hit->second.session_id = session_id;
  for (const MotionSample* s : kept) {
    InputBatch events = decode_mouse_report(hit->second, s->body);
    batch.insert(batch.end(), events.begin(), events.end());
  }
  return batch;
}

InputBatch InputWorker::close_session(std::uint64_t session_id) {
  if (auto m = motion_.find(session_id); m != motion_.end()) {
    write_motion_line(session_id, m->second);
    motion_.erase(m);
  }
  auto h = hid_.find(session_id);
  if (h == hid_.end())
    return {};
  HidState state = std::move(h->second);
  hid_.erase(h);

  static constexpr std::array<std::uint8_t, kKeyboardBodySize> kNoKeys{};
  static constexpr std::array<std::uint8_t, kMouseBodySize> kNoButtons{};
  InputBatch batch = decode_keyboard_report(state, kNoKeys);
  InputBatch buttons = decode_mouse_report(state, kNoButtons);
  batch.insert(batch.end(), buttons.begin(), buttons.end());
  if (state.held_consumer != 0)
    batch.emplace_back(event::Consumer{false, state.held_consumer});
  if (state.pad_state)
    batch.emplace_back(event::GamepadGone{session_id});
  return batch;
}

void InputWorker::report(const InputBatch& batch) {
  if (!ctx_.shell)
    return;
  const std::optional<AppInputFlags> flags = ctx_.shell->app_flags();
  if (!flags)
    return;

  if (flags->pad_dropped) {
    for (const InputEvent& ev : batch) {
      const auto* pad = std::get_if<event::GamepadState>(&ev);
      if (!pad || neutral(pad->values))
        continue;
      if (!flags->pad_dropped->exchange(true))
        ctx_.shell->emit_changed();
      break;
    }
  }

  if (flags->input_monitor && flags->input_monitor->load() && ctx_.input_allowed &&
      ctx_.input_allowed()) {
    const std::vector<MonitorPair> pairs =
        monitor_pairs(batch, last_move_report_, ctx_.injector.clock());
    if (!pairs.empty())
      ctx_.shell->emit_input(monitor_payload(pairs));
  }
}

void InputWorker::write_motion_line(std::uint64_t session_id, const MotionState& m) {
  std::ostream& out = ctx_.diagnostics ? *ctx_.diagnostics : std::cerr;
  out << motion_line(session_id, m) << std::flush;
}

void run_input_thread(InputThreadContext context) {
  pthread_setname_np(pthread_self(), "ov-input");
  (void)ask_for_short_slices();
  InputWorker worker(std::move(context));
  worker.run();
}

std::thread start_input_thread(InputThreadContext context) {
  try {
    return std::thread(run_input_thread, std::move(context));
  } catch (const std::system_error&) {
    fault("input thread");
  }
}

std::thread start_recording_input_thread(InputReceiver receiver, RecordingEventPoster& poster,
                                         std::ostream* json_lines) {
  poster.write_json_lines(json_lines);
  return start_input_thread(InputThreadContext{
      std::move(receiver), Injector(poster, steady_clock_source()), nullptr, nullptr, nullptr});
}

}  // namespace ov::input
