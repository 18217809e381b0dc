/*
 * Cleans a phone's text one character at a time, advancing by the length decode_lossy reports and
 * re-encoding what is kept, and separately queues input actions within the per-session limit.
 */
#include "server/session_input.h"

#include <utility>

#include "common/utf8.h"

namespace ov {
namespace {

// One character of possibly broken UTF-8 at `i`: its code point, U+FFFD for an invalid
// sequence (which then covers the longest valid-looking prefix, at least one byte).
std::pair<char32_t, std::size_t> decode_lossy(std::string_view text, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80)
    return {lead, 1};
  std::size_t length = 0;
  char32_t value = 0;
  unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0)
      low = 0xA0;
    if (lead == 0xED)
      high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0)
      low = 0x90;
    if (lead == 0xF4)
      high = 0x8F;
  } else {
    // Continuation bytes, C0, C1 and F5 upward can start no character, so one byte is consumed and
    // decoding resumes at the next.
    return {U'\uFFFD', 1};
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (i + k >= text.size())
      return {U'\uFFFD', k};
    const unsigned char b = byte(k);
    const unsigned char lo = k == 1 ? low : 0x80;
    const unsigned char hi = k == 1 ? high : 0xBF;
    // The offending byte is not consumed: E2 82 41 gives one U+FFFD for two bytes, then 'A' is
    // read on its own.
    if (b < lo || b > hi)
      return {U'\uFFFD', k};
    // For E2 82 AC the value goes from 0x02 to 0x82 to 0x20AC.
    value = (value << 6) | (b & 0x3F);
  }
  return {value, length};
}

}  // namespace

bool send_input(Server& server, const std::shared_ptr<input::InputCounter>& counter,
                input::InputAction action) {
  // Counts as success, so that callers do not take a closed session for a full queue.
  if (!counter->input_active.load())
    return true;
  auto sent =
      server.input().send_session_input(counter, std::move(action), input::kSessionInputLimit);
  return sent == input::SendResult::sent;
}

std::string sanitize_text(std::string_view text) {
  std::string out;
  // Only a first guess: one invalid byte grows to the three bytes of U+FFFD.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto [c, length] = decode_lossy(text, i);
    i += length;
    bool keep = c == U'\t' || c == U'\n' || (c >= 0x20 && !(c >= 0x7F && c <= 0x9F));
    if (keep)
      append_utf8(out, c);
  }
  return out;
}

}  // namespace ov
