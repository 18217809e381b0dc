// For benchmarks (--stamp-stages yes): when each phone report reached the input channel, was
// queued, was taken by the input thread and reached the poster, printed once the poster has
// posted it as one line
//   {"stages":{"entered":NS,"queued":NS,"taken":NS,"posted":NS}}
// in nanoseconds of the steady clock (CLOCK_MONOTONIC, the same in every process), so that a
// benchmark can place them between the frame it sent and the event its window received. Only
// the first event a report becomes is printed; reports are meant to come one at a time.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "input/input_channel.h"
#include "ports/forwarding_event_poster.h"

namespace ov::linkhost {

class StageStamps final : public input::InputStageObserver, public ForwardingEventPoster {
 public:
  using Clock = std::chrono::steady_clock;

  StageStamps(EventPoster& inner, std::function<void(const std::string&)> print)
      : ForwardingEventPoster(inner), print_(std::move(print)) {}

  void entered() noexcept override { note(kEntered); }
  void queued() noexcept override { note(kQueued); }
  void taken() noexcept override { note(kTaken); }

  void post(SystemEvent& event) override {
    // A later event of a report already printed leaves no stamp for the next report.
    if (stamps_[kEntered].load() == 0) {
      ForwardingEventPoster::post(event);
      return;
    }
    note(kPosted);
    ForwardingEventPoster::post(event);
    // The sender notes "queued" once its wake-up call has returned, which can be after this
    // thread, woken by it, posted.
    const auto give_up = Clock::now() + std::chrono::seconds(1);
    while (stamps_[kQueued].load() == 0 && Clock::now() < give_up)
      std::this_thread::yield();
    nlohmann::ordered_json line;
    auto& stages = line["stages"];
    stages["entered"] = stamps_[kEntered].load();
    stages["queued"] = stamps_[kQueued].load();
    stages["taken"] = stamps_[kTaken].load();
    stages["posted"] = stamps_[kPosted].load();
    for (auto& s : stamps_)
      s.store(0);
    print_(line.dump());
  }

 private:
  enum Stamp { kEntered, kQueued, kTaken, kPosted, kStamps };

  // The first of each per report counts.
  void note(Stamp s) noexcept {
    Clock::rep none = 0;
    stamps_[s].compare_exchange_strong(none, Clock::now().time_since_epoch().count());
  }

  std::function<void(const std::string&)> print_;
  std::array<std::atomic<Clock::rep>, kStamps> stamps_{};
};

}  // namespace ov::linkhost
