// Motion datagrams on the UDP port. The first byte picks the mode:
//   even: the rest is a datagram as it arrives, opened with the session key (which nothing
//         outside knows, so it must be refused);
//   odd:  the rest is what a phone seals (sid, sequence, 1 to 8 bodies), optionally with one
//         byte changed on the way; opened and read back, it gives exactly the samples sealed,
//         and a changed datagram gives none.
#include <algorithm>
#include <array>

#include "fuzz_check.h"
#include "input/motion_sample.h"
#include "server/motion_datagram.h"

namespace {

const ov::Aes256Gcm& session_key() {
  static const ov::Aes256Gcm key = [] {
    std::array<std::uint8_t, 32> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    auto made = ov::Aes256Gcm::make(bytes);
    FUZZ_CHECK(made.ok());
    return std::move(made).value();
  }();
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  if ((data[0] & 1) == 0) {
    if (ov::has_motion_magic(rest) && ov::is_motion_datagram_length(rest.size()))
      (void)ov::motion_datagram_sid(rest);
    FUZZ_CHECK(!ov::open_motion_datagram(rest, session_key()));
    return 0;
  }

  // sid (8), sequence (8), change position (1), change mask (1), bodies (5 each)
  if (rest.size() < 8 + 8 + 2 + 5)
    return 0;
  ov::MotionSid sid{};
  std::copy_n(rest.begin(), 8, sid.begin());
  std::uint64_t sequence = 0;
  for (std::size_t i = 8; i < 16; ++i)
    sequence = sequence << 8 | rest[i];
  const std::size_t change_at = rest[16];
  const std::uint8_t change_mask = rest[17];
  std::vector<std::array<std::uint8_t, 5>> bodies;
  for (std::size_t at = 18; at + 5 <= rest.size() && bodies.size() < 8; at += 5) {
    std::array<std::uint8_t, 5> body{};
    std::copy_n(rest.begin() + static_cast<std::ptrdiff_t>(at), 5, body.begin());
    bodies.push_back(body);
  }

  std::vector<std::uint8_t> datagram =
      ov::seal_motion_datagram(session_key(), sid, sequence, bodies);
  FUZZ_CHECK(ov::has_motion_magic(datagram));
  FUZZ_CHECK(ov::is_motion_datagram_length(datagram.size()));
  FUZZ_CHECK(ov::motion_datagram_sid(datagram) == sid);
  const bool changed = change_mask != 0 && change_at < datagram.size();
  if (changed)
    datagram[change_at] ^= change_mask;

  auto opened = ov::open_motion_datagram(datagram, session_key());
  if (changed) {
    FUZZ_CHECK(!opened);
    return 0;
  }
  FUZZ_CHECK(opened && opened->sequence == sequence);
  const auto samples = ov::input::read_motion_samples(opened->sequence, opened->plaintext());
  FUZZ_CHECK(samples.size() == std::min<std::uint64_t>(bodies.size(), sequence));
  for (const auto& s : samples)
    FUZZ_CHECK(s.body == bodies[sequence - s.sequence]);
  return 0;
}
