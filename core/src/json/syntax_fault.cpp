/*
 * Walks a text by the JSON grammar and returns the place where it stops being JSON with a reason,
 * or none if it is valid. One loop tracks which token may come next and which brackets are open,
 * and hands strings, numbers and words to helpers that share its position. A helper either moves
 * the position past its token or returns a fault that ends the walk. Numbers too large for a
 * double are faults as well, while those too small are not. The wording of a fault is made
 * separately, from the reason and the detail stored in it.
 */
#include "json/syntax_fault.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <system_error>
#include <vector>

namespace ov::json {
namespace {

// Counted in characters of the number as written, sign and exponent included.
constexpr std::size_t kLongestNumber = 40;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A number the grammar accepts but a double cannot hold: its magnitude is at least 1 and
// from_chars found it out of range (a tiny one reads as zero, as the reader takes it).
bool overflows(std::string_view number) {
  double value = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  // This error covers both directions, too large and too close to zero, so the rest of the
  // function has to tell them apart.
  if (error != std::errc::result_out_of_range) return false;
  // The power of ten of the first significant digit decides between too large and too small.
  long exponent = 0;
  if (auto e = number.find_first_of("eE"); e != std::string_view::npos) {
    auto digits = number.substr(e + 1);
    // from_chars accepts a minus sign but no plus sign.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    // Exponents beyond a long are beyond any double either way; the sign still decides.
    if (std::from_chars(digits.data(), digits.data() + digits.size(), exponent).ec != std::errc())
      exponent = digits.starts_with('-') ? -100000 : 100000;
    number = number.substr(0, e);
  }
  if (number.starts_with('-')) number.remove_prefix(1);
  const auto point = number.find('.');
  const auto whole = number.substr(0, point);
  // The first digit stands for ten to the power exponent + size - 1, so a sum above 0 means a
  // magnitude of at least 1. "1e999" gives 1000 and is too large; "123e-400" gives -397 and is too
  // small.
  if (whole != "0") return exponent + static_cast<long>(whole.size()) > 0;
  // "0.…": the first significant digit stands after the fraction's leading zeros, so the
  // exponent must lift it past them to make the number too large rather than too small.
  const auto fraction = point == std::string_view::npos ? std::string_view() : number.substr(point + 1);
  // min turns npos, for a fraction without a significant digit, into the fraction's length.
  const auto zeros = static_cast<long>(std::min(fraction.find_first_not_of('0'), fraction.size()));
  // In "0.005e400" two zeros are passed and 400 is above 2, so it is too large. In "0.1e-400" -400
  // is not above 0, so it is too small.
  return exponent > zeros;
}

// Holds a view of the text and one position that moves forward only. The text must outlive the
// walker, and a walker serves for one run.
class Walker {
 public:
  explicit Walker(std::string_view text) : text_(text) {}

  // In {"a" 1} the brace makes a key or a close possible, the key is read up to byte 4, and a
  // colon is expected next. The blank is skipped, and the 1 at byte 5 is reported.
  std::optional<SyntaxFault> run() {
    // The _or_close forms apply only right after an opening bracket, where an empty container may
    // end.
    enum class Expect { value, value_or_close, key, key_or_close, colon, comma_or_close, end };
    // Kept on the heap instead of in recursive calls, so nesting depth does not use up the call
    // stack.
    std::vector<char> open;  // '[' or '{' of every container still open
    Expect expect = Expect::value;
    // Must be called after the bracket has been popped, since it looks at what is still open.
    auto after_value = [&] { return open.empty() ? Expect::end : Expect::comma_or_close; };
    for (;;) {
      while (at_ < text_.size() && is_space(text_[at_])) ++at_;
      const bool ended = at_ >= text_.size();
      // A NUL byte in the text looks the same as this placeholder, so the cases below test ended
      // as well where it matters.
      const char c = ended ? '\0' : text_[at_];
      switch (expect) {
        case Expect::end:
          if (ended) return std::nullopt;
          return fault(at_, SyntaxReason::text_after_value, static_cast<unsigned char>(c));
        case Expect::colon:
          if (c != ':' || ended) return unexpected();
          ++at_;
          expect = Expect::value;
          continue;
        case Expect::comma_or_close:
          if (ended) return unexpected();
          if (c == ',') {
            ++at_;
            // A plain value or key is required after a comma, so the bracket in "[1,]" is reported
            // as unexpected at byte 3.
            expect = open.back() == '[' ? Expect::value : Expect::key;
            continue;
          }
          // The closing bracket must match the innermost open one, so "[}" and "[1}" are both
          // refused.
          if (c != (open.back() == '[' ? ']' : '}')) return unexpected();
          ++at_;
          open.pop_back();
          expect = after_value();
          continue;
        case Expect::key_or_close:
        case Expect::key:
          if (!ended && c == '}' && expect == Expect::key_or_close) {
            ++at_;
            open.pop_back();
            expect = after_value();
            continue;
          }
          // Keys go through the same string check as values, so bad escapes and bad UTF-8 in a key
          // are reported too.
          if (ended || c != '"') return unexpected();
          if (auto f = string()) return f;
          expect = Expect::colon;
          continue;
        case Expect::value_or_close:
        case Expect::value:
          if (!ended && c == ']' && expect == Expect::value_or_close) {
            ++at_;
            open.pop_back();
            expect = after_value();
            continue;
          }
          if (ended) return unexpected();
          if (c == '[' || c == '{') {
            ++at_;
            open.push_back(c);
            expect = c == '[' ? Expect::value_or_close : Expect::key_or_close;
            continue;
          }
          // The first character alone picks the helper. "NaN" starts with a capital letter and so
          // is an unexpected character, while "nan" goes to literal() and is an invalid literal.
          std::optional<SyntaxFault> f;
          if (c == '"') f = string();
          else if (c == '-' || is_digit(c)) f = number();
          else if (c >= 'a' && c <= 'z') f = literal();
          else return unexpected();
          if (f) return f;
          expect = after_value();
          continue;
      }
    }
  }

 private:
  // Leaves the number text empty; number() fills it in for an overflow.
  static SyntaxFault fault(std::size_t position, SyntaxReason reason, std::uint32_t code = 0) {
    return SyntaxFault{position, reason, code, {}};
  }
  // Running out of text is told apart from a wrong character, which is recorded so that the
  // message can show it.
  SyntaxFault unexpected() const {
    if (at_ >= text_.size()) return fault(at_, SyntaxReason::unexpected_end);
    return fault(at_, SyntaxReason::unexpected_character, static_cast<unsigned char>(text_[at_]));
  }
  unsigned char byte(std::size_t i) const { return static_cast<unsigned char>(text_[i]); }

  // Four hex digits at `i`; none when they are not all there and hex.
  std::optional<std::uint32_t> hex4(std::size_t i) const {
    if (i + 4 > text_.size()) return std::nullopt;
    std::uint32_t unit = 0;
    for (std::size_t k = i; k < i + 4; ++k) {
      const int v = hex_value(text_[k]);
      if (v < 0) return std::nullopt;
      unit = unit * 16 + static_cast<std::uint32_t>(v);
    }
    return unit;
  }

  // Expects at_ on the opening quote and leaves it just past the closing one. It only checks the
  // string and does not build its value.
  std::optional<SyntaxFault> string() {
    const std::size_t size = text_.size();
    ++at_;  // the opening quote
    for (;;) {
      if (at_ >= size) return fault(at_, SyntaxReason::missing_closing_quote);
      const unsigned char c = byte(at_);
      if (c == '"') {
        ++at_;
        return std::nullopt;
      }
      if (c == '\\') {
        // A backslash as the last byte has nothing to escape, so the fault is placed at the end of
        // the text.
        if (at_ + 1 >= size) return fault(size, SyntaxReason::missing_closing_quote);
        const char e = text_[at_ + 1];
        if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
          at_ += 2;
          continue;
        }
        if (e != 'u') return fault(at_, SyntaxReason::invalid_escape, static_cast<unsigned char>(e));
        auto unit = hex4(at_ + 2);
        if (!unit) {
          if (at_ + 6 > size) return fault(size, SyntaxReason::missing_closing_quote);
          return fault(at_, SyntaxReason::invalid_escape, 'u');
        }
        // A low surrogate is valid only as the second half of a pair, and pairs are consumed whole
        // below, so one met here stands alone.
        if (*unit >= 0xDC00 && *unit <= 0xDFFF) return fault(at_, SyntaxReason::lone_surrogate, *unit);
        if (*unit >= 0xD800 && *unit <= 0xDBFF) {
          std::optional<std::uint32_t> low;
          // The bounds test comes first because the two bytes after the escape may not exist. Any
          // other text after a high surrogate leaves low empty.
          if (at_ + 8 <= size && text_[at_ + 6] == '\\' && text_[at_ + 7] == 'u') low = hex4(at_ + 8);
          if (!low || *low < 0xDC00 || *low > 0xDFFF) return fault(at_, SyntaxReason::lone_surrogate, *unit);
          at_ += 12;
          continue;
        }
        at_ += 6;
        continue;
      }
      // Tab and line feed are white space between tokens, but inside a string they must be escaped
      // like the other control characters.
      if (c < 0x20) return fault(at_, SyntaxReason::control_character, c);
      if (c < 0x80) {
        ++at_;
        continue;
      }
      if (auto f = utf8()) return f;
    }
  }

  // One UTF-8 sequence of two to four bytes at at_ (RFC 3629, table 3-7 of Unicode).
  std::optional<SyntaxFault> utf8() {
    const unsigned char lead = byte(at_);
    // Tests the bounds before the byte, so a sequence cut off by the end of the text simply fails.
    auto in = [&](std::size_t k, unsigned char low, unsigned char high) {
      return at_ + k < text_.size() && byte(at_ + k) >= low && byte(at_ + k) <= high;
    };
    std::size_t length = 0;
    // Stays false for lead bytes that no branch takes: stray continuation bytes, C0 and C1, which
    // could only start overlong forms, and F5 upwards.
    bool ok = false;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      ok = in(1, 0x80, 0xBF);
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      // After E0 a second byte below A0 would be an overlong form, and after ED one above 9F would
      // be a surrogate.
      const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
      const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
      ok = in(1, low, high) && in(2, 0x80, 0xBF);
      // A surrogate written out in UTF-8 (as CESU-8 does) is named.
      if (!ok && lead == 0xED && in(1, 0xA0, 0xBF) && in(2, 0x80, 0xBF)) {
        // Rebuilds the surrogate from the low six bits of both bytes. ED B0 80 gives D000 | C00 |
        // 0, which is DC00.
        const std::uint32_t unit = 0xD000u | ((byte(at_ + 1) & 0x3Fu) << 6) | (byte(at_ + 2) & 0x3Fu);
        return fault(at_, SyntaxReason::ill_formed_utf8, unit);
      }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      // After F0 a second byte below 90 would be overlong, and after F4 one above 8F would pass
      // U+10FFFF.
      const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
      const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
      ok = in(1, low, high) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF);
    }
    if (!ok) return fault(at_, SyntaxReason::ill_formed_utf8);
    at_ += length;
    return std::nullopt;
  }

  std::optional<SyntaxFault> number() {
    const std::size_t start = at_;
    const std::size_t size = text_.size();
    // Returns false when there was no digit at all, which the grammar forbids in each of the three
    // places it is called for.
    auto digits = [&] {
      const std::size_t from = at_;
      while (at_ < size && is_digit(text_[at_])) ++at_;
      return at_ > from;
    };
    // "-" at the end of the text is an unexpected end, while the bracket in "[-]" makes it an
    // invalid number at byte 2.
    auto bad = [&] {
      return at_ >= size ? fault(at_, SyntaxReason::unexpected_end) : fault(at_, SyntaxReason::invalid_number);
    };
    if (text_[at_] == '-') ++at_;
    // No digit may follow a leading zero, so "01" ends after the 0 and the caller reports the 1 as
    // text after the value.
    if (at_ < size && text_[at_] == '0') {
      ++at_;
    } else if (!digits()) {
      return bad();
    }
    if (at_ < size && text_[at_] == '.') {
      ++at_;
      if (!digits()) return bad();
    }
    if (at_ < size && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      if (at_ < size && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      if (!digits()) return bad();
    }
    const std::string_view written = text_.substr(start, at_ - start);
    // Checked only once the grammar is satisfied, so the fault points at the start of the number
    // and not at a single character.
    if (overflows(written)) {
      SyntaxFault f = fault(start, SyntaxReason::number_out_of_range);
      f.number = std::string(written.substr(0, kLongestNumber));
      if (written.size() > kLongestNumber) f.number += "…";
      return f;
    }
    return std::nullopt;
  }

  std::optional<SyntaxFault> literal() {
    for (std::string_view word : {"true", "false", "null"}) {
      // substr shortens the piece at the end of the text, so a cut-off word can be compared with
      // the start of the full one.
      const std::string_view here = text_.substr(at_, word.size());
      if (here == word) {
        at_ += word.size();
        return std::nullopt;
      }
      // A word that breaks off with the text, such as "tru", is an unexpected end at byte 3;
      // "[tru]" goes on after it and is an invalid literal at byte 1.
      if (word.starts_with(here) && at_ + here.size() == text_.size() && here.front() == word.front())
        return fault(text_.size(), SyntaxReason::unexpected_end);
    }
    return fault(at_, SyntaxReason::invalid_literal);
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

std::string code_text(std::uint32_t code) {
  char out[16];
  std::snprintf(out, sizeof out, "U+%04X", static_cast<unsigned>(code));
  return out;
}

// A byte the walker stopped at: printable ASCII in quotes, anything else by its number.
std::string character_text(std::uint32_t code) {
  // The space is left out because it would be hard to see between quotes. From 0x80 on, a single
  // byte is no character by itself, so it is shown as a byte and not as a code point.
  if (code > 0x20 && code < 0x7F) return "'" + std::string(1, static_cast<char>(code)) + "'";
  if (code < 0x80) return code_text(code);
  char out[16];
  std::snprintf(out, sizeof out, "byte 0x%02X", static_cast<unsigned>(code));
  return out;
}

}  // namespace

std::optional<SyntaxFault> find_syntax_fault(std::string_view text) { return Walker(text).run(); }

std::string syntax_reason_text(const SyntaxFault& fault) {
  switch (fault.reason) {
    case SyntaxReason::unexpected_end:
      return "unexpected end of input";
    case SyntaxReason::missing_closing_quote:
      return "invalid string: missing closing quote";
    case SyntaxReason::unexpected_character:
      return "unexpected " + character_text(fault.code);
    case SyntaxReason::text_after_value:
      return "unexpected " + character_text(fault.code) + " after the value";
    case SyntaxReason::invalid_literal:
      return "invalid literal";
    case SyntaxReason::invalid_number:
      return "invalid number";
    case SyntaxReason::number_out_of_range:
      return "number overflow parsing '" + fault.number + "'";
    case SyntaxReason::control_character:
      return "invalid string: control character " + code_text(fault.code) + " must be escaped";
    case SyntaxReason::invalid_escape:
      // A backslash before a space, for example, takes the longer form below and names U+0020.
      if (fault.code > 0x20 && fault.code < 0x7F)
        return "invalid string: invalid escape '\\" + std::string(1, static_cast<char>(fault.code)) + "'";
      return "invalid string: invalid escape (a backslash before " + character_text(fault.code) + ")";
    case SyntaxReason::lone_surrogate:
      return "invalid string: lone surrogate " + code_text(fault.code);
    case SyntaxReason::ill_formed_utf8:
      // A code is stored for ill-formed UTF-8 only when the bytes spell out a surrogate, so 0
      // means there is nothing more to name.
      if (fault.code != 0) return "invalid string: ill-formed UTF-8 (surrogate " + code_text(fault.code) + " written out)";
      return "invalid string: ill-formed UTF-8";
  }
  // Each case above returns, so this is reached only with a reason that has no case.
  return "not JSON";
}

}  // namespace ov::json
