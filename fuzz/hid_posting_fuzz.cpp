// Phone input as the input thread handles it: HID reports, motion samples (by frame and by
// datagram) and text from two sessions at once, decoded and posted into the recording event
// poster, with the input monitor on; sessions close and new ones start along the way.
//
// Each step is one op byte and its operands: the low three bits pick the kind, bit 3 the
// session slot, the high bits move the clock. Once every session has closed, nothing may still
// be held: no decoder state, no key modifier and no mouse button.
#include <array>
#include <memory>
#include <sstream>

#include "fuzz_check.h"
#include "input/input_thread.h"
#include "input/test_support.h"
#include "ports/recording_event_poster.h"

namespace {

using namespace ov::input;

class Shell final : public InputShell {
 public:
  std::optional<AppInputFlags> app_flags() override {
    return AppInputFlags{&input_monitor, &pad_dropped};
  }
  void emit_changed() override {}
  void emit_input(const std::string& payload) override { FUZZ_CHECK(!payload.empty()); }

  std::atomic<bool> input_monitor{true};
  std::atomic<bool> pad_dropped{false};
};

class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ == size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::vector<std::uint8_t> take(std::size_t n) {
    n = std::min(n, size_ - at_);
    std::vector<std::uint8_t> out(data_ + at_, data_ + at_ + n);
    at_ += n;
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  testing::FakeClock clock;
  ov::RecordingEventPoster poster;
  Shell shell;
  std::ostringstream diagnostics;
  auto [tx, rx] = make_input_channel();
  InputWorker worker(InputThreadContext{std::move(rx), Injector(poster, clock.source()), &shell,
                                        [] { return true; }, &diagnostics});

  std::uint64_t next_id = 1;
  std::array<std::shared_ptr<InputCounter>, 2> slots = {make_input_counter(next_id++),
                                                        make_input_counter(next_id++)};
  auto send = [&](const std::shared_ptr<InputCounter>& counter, InputAction action) {
    counter->in_flight.fetch_add(1);
    worker.handle(InputMessage{std::move(action), counter});
    FUZZ_CHECK(counter->in_flight.load() == 0);
  };
  auto close = [&](std::shared_ptr<InputCounter>& counter) {
    counter->input_active.store(false);
    worker.handle(InputMessage{SessionClosed{counter->session_id}, nullptr});
    counter = make_input_counter(next_id++);
  };
  // The sizes of reports with ids 1 to 4.
  static constexpr std::size_t kReportSize[] = {9, 6, 3, 10};

  Bytes in(data, size);
  for (int steps = 0; !in.empty() && steps < 4096; ++steps) {
    const std::uint8_t op = in.byte();
    std::shared_ptr<InputCounter>& counter = slots[(op >> 3) & 1];
    clock.advance(std::chrono::milliseconds(37) * (op >> 4));
    switch (op & 7) {
      case 0:
      case 1:
      case 2:
      case 3: {  // a report of a known id and its size
        std::vector<std::uint8_t> report{static_cast<std::uint8_t>((op & 7) + 1)};
        const auto body = in.take(kReportSize[op & 7] - 1);
        report.insert(report.end(), body.begin(), body.end());
        send(counter, HidReport{std::move(report)});
        break;
      }
      case 4:  // any report up to 12 bytes
        send(counter, HidReport{in.take(in.byte() % 13)});
        break;
      case 5: {  // a motion-sample frame
        if (auto s = read_frame_motion_sample(in.take(13)))
          send(counter, Motion{true, {*s}});
        break;
      }
      case 6: {  // a motion datagram's plaintext, behind its 8-byte sequence
        const auto seq_bytes = in.take(8);
        std::uint64_t sequence = 0;
        for (std::uint8_t b : seq_bytes)
          sequence = sequence << 8 | b;
        auto samples = read_motion_samples(sequence, in.take(1 + 5 * (in.byte() % 9)));
        if (!samples.empty())
          send(counter, Motion{false, std::move(samples)});
        break;
      }
      case 7:
        if (op & 0x40) {
          const auto text = in.take(1 + in.byte() % 48);
          if (!text.empty())
            send(counter, Text{std::string(text.begin(), text.end())});
        } else {
          close(counter);
        }
        break;
    }
    poster.clear_posted();
  }

  for (auto& counter : slots)
    close(counter);
  FUZZ_CHECK(worker.hid_table().empty());
  FUZZ_CHECK(worker.motion_table().empty());
  FUZZ_CHECK(worker.injector().held_modifiers == 0);
  FUZZ_CHECK(worker.injector().held_buttons == 0);
  return 0;
}
