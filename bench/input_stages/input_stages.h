// The input path of a posting benchmark broken down by stage, for any posting backend: from the
// phone's frame sent to the event the system delivers, each report's time split at the moments
// the channel and the poster note.
//
//   link     frame sent -> the session task hands the input to the channel (TLS, the frame
//            reader, the session loop)
//   channel  -> the message is queued and the input thread woken if it slept
//   wake_up  -> the input thread has taken the message
//   poster   -> the event reaches the poster's post() (decoding, the injector)
//   system   -> the window has the event (the poster and the display server)
//
// Use: make the input channel with the StageClock as its observer, wrap the backend's poster in
// a StampingPoster over the same clock, arm() before each timed report and add() once its event
// arrived; report() gives each stage's p50 and share of the summed p50s.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "input/input_channel.h"
#include "ports/forwarding_event_poster.h"

namespace ov::bench {

class StageClock final : public input::InputStageObserver {
 public:
  using Clock = std::chrono::steady_clock;
  enum Stamp { entered_at, queued_at, taken_at, posted_at, kStamps };

  // Forgets the stamps: the next of each counts.
  void arm() {
    for (auto& s : stamps_)
      s.store(0);
  }
  std::optional<Clock::time_point> at(Stamp s) const {
    const auto v = stamps_[s].load();
    if (v == 0)
      return std::nullopt;
    return Clock::time_point(Clock::duration(v));
  }
  void note(Stamp s) noexcept {
    Clock::rep none = 0;
    stamps_[s].compare_exchange_strong(none, Clock::now().time_since_epoch().count());
  }

  void entered() noexcept override { note(entered_at); }
  void queued() noexcept override { note(queued_at); }
  void taken() noexcept override { note(taken_at); }

 private:
  std::array<std::atomic<Clock::rep>, kStamps> stamps_{};
};

// A poster that notes when an event reaches post().
class StampingPoster final : public ForwardingEventPoster {
 public:
  StampingPoster(EventPoster& inner, StageClock& clock) : ForwardingEventPoster(inner), clock_(clock) {}

  void post(SystemEvent& event) override {
    clock_.note(StageClock::posted_at);
    ForwardingEventPoster::post(event);
  }

 private:
  StageClock& clock_;
};

class StageBreakdown {
 public:
  static constexpr std::array<const char*, 5> kNames = {"link", "channel", "wake_up", "poster",
                                                        "system"};

  // One report: sent at `sent`, its event arrived at `arrived`. False (nothing added) when a
  // stamp is still missing after a second. A stamp may land after the event arrived: the sender
  // notes "queued" once its wake-up call returns, and on a busy machine the woken input thread
  // can have posted the event, and the window read it, before then.
  bool add(const StageClock& clock, StageClock::Clock::time_point sent,
           StageClock::Clock::time_point arrived) {
    std::array<std::optional<StageClock::Clock::time_point>, 6> t;
    const auto give_up = StageClock::Clock::now() + std::chrono::seconds(1);
    for (;;) {
      t = {sent, clock.at(StageClock::entered_at), clock.at(StageClock::queued_at),
           clock.at(StageClock::taken_at), clock.at(StageClock::posted_at), arrived};
      if (std::all_of(t.begin(), t.end(), [](const auto& x) { return x.has_value(); }))
        break;
      if (StageClock::Clock::now() > give_up)
        return false;
      std::this_thread::yield();
    }
    add_times({*t[0], *t[1], *t[2], *t[3], *t[4], *t[5]});
    return true;
  }

  // One report from its six times: sent, entered, queued, taken, posted, arrived.
  void add_times(const std::array<StageClock::Clock::time_point, 6>& t) {
    for (std::size_t i = 0; i < kNames.size(); ++i)
      micros_[i].push_back(std::chrono::duration<double, std::micro>(t[i + 1] - t[i]).count());
  }

  // {"link": {"p50_us": .., "share": ..}, ..., "frame_to_post_p50_us": ..}: the shares are of
  // the sum of the stages' p50s.
  nlohmann::ordered_json report() const {
    std::array<double, kNames.size()> p50{};
    double sum = 0;
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      p50[i] = median(micros_[i]);
      sum += p50[i];
    }
    nlohmann::ordered_json out;
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      out[kNames[i]]["p50_us"] = p50[i];
      out[kNames[i]]["share"] = sum > 0 ? p50[i] / sum : 0;
    }
    return out;
  }

 private:
  static double median(std::vector<double> v) {
    if (v.empty())
      return 0;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  }
  std::array<std::vector<double>, kNames.size()> micros_;
};

}  // namespace ov::bench
