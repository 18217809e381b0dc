// The phone's hello and proof frames as the handshake reads them: the payload parsed as a JSON
// message, then each field taken with the readers the handshake uses. A field never comes out
// longer than its limit, with a control character, or (for the sanitized ones) with a character
// outside the allowed set; and it is always valid UTF-8.
#include "frame/json_message.h"
#include "fuzz_check.h"
#include "server/proofs.h"

namespace {

// Code points of valid UTF-8 (shortest forms, no surrogates, at most U+10FFFF); none when
// invalid.
std::optional<std::vector<char32_t>> code_points(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size())
      return std::nullopt;
    char32_t c = n == 1 ? b : b & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
      const auto t = static_cast<unsigned char>(s[i + k]);
      if ((t >> 6) != 2)
        return std::nullopt;
      c = c << 6 | (t & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kMin[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
      return std::nullopt;
    out.push_back(c);
    i += n;
  }
  return out;
}

void check_field(const std::string& field, std::size_t max_chars, bool sanitized) {
  auto chars = code_points(field);
  FUZZ_CHECK(chars.has_value());
  FUZZ_CHECK(chars->size() <= max_chars);
  for (char32_t c : *chars) {
    FUZZ_CHECK(!(c < 0x20 || (c >= 0x7F && c <= 0x9F)));
    if (sanitized) {
      FUZZ_CHECK((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '.' || c == '_' || c == '-' || c == '+');
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = ov::parse_json_message({data, size});
  if (!parsed)
    return 0;
  const nlohmann::json& message = *parsed;

  // The hello.
  const std::string id = ov::string_field(message, "id", 32);
  check_field(id, 32, false);
  if (ov::is_lower_hex(id, 32)) {
    FUZZ_CHECK(id.size() == 32);
    for (char c : id)
      FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  }
  check_field(ov::string_field(message, "name", 64), 64, false);
  check_field(ov::string_field(message, "model", 64), 64, false);
  check_field(ov::sanitized_field(message, "os", 16), 16, true);
  check_field(ov::sanitized_field(message, "app", 32), 32, true);
  check_field(ov::sanitized_field(message, "aid", 64), 64, true);
  if (message.is_object()) {
    if (auto it = message.find("carries"); it != message.end()) {
      if (auto caps = ov::accepted_capabilities(*it)) {
        FUZZ_CHECK(caps->size() <= 2);
        for (const auto& c : *caps)
          FUZZ_CHECK(c == "keys" || c == "pad");
      }
    }
  }

  // The proof frames: a saved phone's proof, the QR proof, the code commitment and reveal.
  for (const char* key : {"mac", "proof", "c", "r"}) {
    const std::string field = ov::string_field(message, key, 64);
    check_field(field, 64, false);
    (void)ov::is_lower_hex(field, 64);
  }
  return 0;
}
