/*
 * Asks the settings tool whether AirDrop is open to everyone and keeps the answer for a short
 * while, so that repeated checks need not each start a child process.
 */
#include "net/airdrop.h"

#include <string_view>

namespace ov {
namespace {

constexpr std::chrono::seconds kFresh{15};
constexpr std::chrono::seconds kToolLimit{10};

std::string_view trim_ascii_space(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\n\r\f\v");
  if (first == std::string_view::npos)
    return {};
  const auto last = text.find_last_not_of(" \t\n\r\f\v");
  return text.substr(first, last - first + 1);
}

}  // namespace

bool AirDropCache::read(ProcessRunner& runner) {
  std::lock_guard lock(mutex_);
  const auto now = now_();
  // The cast drops fractions, so an answer 14.9 seconds old still counts as 14; a clock reading
  // earlier than the stamp forces a new read.
  if (read_at_ && now >= *read_at_ &&
      std::chrono::duration_cast<std::chrono::seconds>(now - *read_at_) < kFresh)
    return everyone_;
  const auto out = runner.run({"/usr/bin/defaults", "read", "com.apple.sharingd", "DiscoverableMode"},
                              kToolLimit);
  // The exit status is not looked at: the setting's text is what counts.
  everyone_ = out && trim_ascii_space(out->out) == "Everyone";
  // A failed run is stamped too, so its false is reused like a real answer.
  read_at_ = now;
  return everyone_;
}

bool read_airdrop_everyone(ProcessRunner& runner) {
  static AirDropCache cache;
  return cache.read(runner);
}

}  // namespace ov
