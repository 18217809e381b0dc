/*
 * Converts between bytes and Base64 text in groups of 24 bits, held in one integer: four
 * characters of six bits on one side, three bytes on the other. Both directions share the
 * alphabet, and the decoder accepts only text that the encoder would write.
 */
#include "updates/base64.h"

#include <algorithm>

namespace ov::updates {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int value_of(char c) {
  const auto at = kAlphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0)
    return std::nullopt;
  std::size_t padding = 0;
  // Takes at most two signs as padding. In "A===" the second character is still decoded, is not in
  // the alphabet, and fails the whole text.
  if (!text.empty() && text.back() == '=')
    padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int count = 0;
  for (std::size_t i = 0; i < text.size() - padding; ++i) {
    const int v = value_of(text[i]);
    if (v < 0)
      return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    if (++count == 4) {
      out.push_back(static_cast<std::uint8_t>(bits >> 16));
      out.push_back(static_cast<std::uint8_t>(bits >> 8));
      out.push_back(static_cast<std::uint8_t>(bits));
      bits = 0;
      count = 0;
    }
  }
  if (count == 1)
    return std::nullopt;
  if (count == 3) {  // one padding character: 18 bits, 16 of them data
    if ((bits & 0x3) != 0)
      return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(bits >> 10));
    out.push_back(static_cast<std::uint8_t>(bits >> 2));
  } else if (count == 2) {  // two: 12 bits, 8 of them data
    // "Zg==" gives 25 * 64 + 32 = 1632, whose low four bits are zero, and 1632 >> 4 is 102, the
    // letter f. "Zh==" leaves a 1 there and is refused.
    if ((bits & 0xf) != 0)
      return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(bits >> 4));
  }
  return out;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes need 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t bits = static_cast<std::uint32_t>(bytes[i]) << 16;
    if (n > 1)
      bits |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
    if (n > 2)
      bits |= bytes[i + 2];
    out.push_back(kAlphabet[(bits >> 18) & 0x3f]);
    out.push_back(kAlphabet[(bits >> 12) & 0x3f]);
    out.push_back(n > 1 ? kAlphabet[(bits >> 6) & 0x3f] : '=');
    out.push_back(n > 2 ? kAlphabet[bits & 0x3f] : '=');
  }
  return out;
}

}  // namespace ov::updates
