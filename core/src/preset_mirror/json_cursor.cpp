#include "preset_mirror/json_cursor.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include "common/hex.h"
#include "common/utf8.h"

namespace ov::preset_mirror {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// What a two-byte escape stands for, by the byte after its backslash; 0 for `u` and for the
// bytes that begin no escape.
constexpr std::array<char, 256> kEscapedByte = [] {
  std::array<char, 256> table{};
  table['"'] = '"';
  table['\\'] = '\\';
  table['/'] = '/';
  table['b'] = '\b';
  table['f'] = '\f';
  table['n'] = '\n';
  table['r'] = '\r';
  table['t'] = '\t';
  return table;
}();

}  // namespace

bool JsonCursor::fail(std::string message) {
  if (!failed_) {
    failed_ = true;
    error_ = "at byte " + std::to_string(pos_) + ": " + std::move(message);
  }
  return false;
}

bool JsonCursor::fail_too_deep() {
  return fail("arrays and objects nested deeper than 127 levels");
}

bool JsonCursor::fail_expected(char c) {
  return fail(std::string("expected '") + c + "'");
}

void JsonCursor::skip_ws_slow() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
      return;
    ++pos_;
  }
}

bool JsonCursor::fail_not_string() {
  return fail("invalid type: expected a string");
}

template <class Out>
bool JsonCursor::scan_string_rest(Out* out, std::size_t run) {
  const char* p = text_.data();
  const std::size_t n = text_.size();
  std::size_t i = pos_;
  for (;;) {
    i = verbatim_run_end(p, i, n);
    if (i >= n) {
      pos_ = n;
      return fail("unterminated string");
    }
    const auto b = static_cast<unsigned char>(p[i]);
    if (b == '"') {
      if (out && i > run)
        out->append(p + run, i - run);
      pos_ = i + 1;
      return true;
    }
    pos_ = i;
    // Where a verbatim run stops on a byte of 0x80 or above, no well-formed character begins.
    if (b >= 0x80)
      return fail("invalid UTF-8 in a string");
    if (b < 0x20)
      return fail("control character in a string");
    // An escape.
    if (i + 1 >= n)
      return fail("unterminated string");
    const char decoded = kEscapedByte[static_cast<unsigned char>(p[i + 1])];
    if (decoded != 0) {
      if (out) {
        if (i > run)
          out->append(p + run, i - run);
        out->push_back(decoded);
      }
      i += 2;
      run = i;
      continue;
    }
    if (p[i + 1] != 'u')
      return fail("invalid escape in a string");
    if (out && i > run)
      out->append(p + run, i - run);
    auto read_hex4 = [&](std::size_t at, std::uint32_t& v) {
      if (at + 4 > n)
        return false;
      v = 0;
      for (std::size_t k = 0; k < 4; ++k) {
        const int h = hex_digit_value(p[at + k]);
        if (h < 0)
          return false;
        v = (v << 4) | static_cast<std::uint32_t>(h);
      }
      return true;
    };
    std::uint32_t cp = 0;
    if (!read_hex4(i + 2, cp))
      return fail("invalid \\u escape");
    std::size_t next = i + 6;
    if (cp >= 0xDC00 && cp <= 0xDFFF)
      return fail("unpaired surrogate in a string");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      std::uint32_t low = 0;
      if (next + 2 > n || p[next] != '\\' || p[next + 1] != 'u' || !read_hex4(next + 2, low) ||
          low < 0xDC00 || low > 0xDFFF) {
        return fail("unpaired surrogate in a string");
      }
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      next += 6;
    }
    if (out) {
      std::string encoded;  // at most four bytes: held in the string itself
      append_utf8(encoded, static_cast<char32_t>(cp));
      out->append(encoded);
    }
    i = next;
    run = i;
  }
}

template bool JsonCursor::scan_string_rest(std::string* out, std::size_t run);
template bool JsonCursor::scan_string_rest(FilledString* out, std::size_t run);

bool JsonCursor::read_key(std::string_view& key) {
  if (failed_)
    return false;
  skip_ws();
  const std::size_t start = pos_;
  // Keys are short plain ASCII: such a key is the text between its quotes.
  if (start < text_.size() && text_[start] == '"') {
    for (std::size_t i = start + 1; i < text_.size(); ++i) {
      const auto b = static_cast<unsigned char>(text_[i]);
      if (b == '"') {
        key = text_.substr(start + 1, i - start - 1);
        pos_ = i + 1;
        return true;
      }
      if (b == '\\' || b < 0x20 || b >= 0x80)
        break;
    }
  }
  if (!scan_string(nullptr))
    return false;
  pos_ = start;
  key_scratch_.clear();
  if (!scan_string(&key_scratch_))
    return false;
  key = key_scratch_;
  return true;
}

namespace {

// The `,{}` an element of an array that is an empty object, written plainly, takes.
constexpr std::size_t kEmptyObjectBytes = 3;

// From i on, the run of `,{}`: where it ends, with at most `most` elements taken.
std::size_t empty_object_run(const char* p, std::size_t i, std::size_t n, std::size_t most) {
  std::size_t left = most;
#if defined(__SSE2__)
  // Five elements in one compare of 16 bytes.
  const __m128i five = _mm_setr_epi8(',', '{', '}', ',', '{', '}', ',', '{', '}', ',', '{', '}',
                                     ',', '{', '}', 0);
  while (left >= 5 && n - i >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    if ((_mm_movemask_epi8(_mm_cmpeq_epi8(v, five)) & 0x7FFF) != 0x7FFF)
      break;
    i += 5 * kEmptyObjectBytes;
    left -= 5;
  }
#endif
  while (left != 0 && n - i >= kEmptyObjectBytes && p[i] == ',' && p[i + 1] == '{' &&
         p[i + 2] == '}') {
    i += kEmptyObjectBytes;
    --left;
  }
  return i;
}

}  // namespace

std::size_t JsonCursor::take_empty_objects(std::size_t most) {
  if (failed_)
    return 0;
  const std::size_t from = pos_;
  pos_ = empty_object_run(text_.data(), pos_, text_.size(), most);
  return (pos_ - from) / kEmptyObjectBytes;
}

bool JsonCursor::scan_literal(std::string_view word) {
  if (text_.substr(pos_, word.size()) != word)
    return fail("invalid literal");
  pos_ += word.size();
  return true;
}

bool JsonCursor::fail_not_bool() {
  return fail("invalid type: expected a boolean");
}

bool JsonCursor::scan_number() {
  const std::size_t n = text_.size();
  if (pos_ < n && text_[pos_] == '-')
    ++pos_;
  if (pos_ >= n || !is_digit(text_[pos_]))
    return fail("invalid number");
  if (text_[pos_] == '0') {
    ++pos_;
  } else {
    while (pos_ < n && is_digit(text_[pos_]))
      ++pos_;
  }
  if (pos_ < n && text_[pos_] == '.') {
    ++pos_;
    if (pos_ >= n || !is_digit(text_[pos_]))
      return fail("invalid number");
    while (pos_ < n && is_digit(text_[pos_]))
      ++pos_;
  }
  if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-'))
      ++pos_;
    if (pos_ >= n || !is_digit(text_[pos_]))
      return fail("invalid number");
    while (pos_ < n && is_digit(text_[pos_]))
      ++pos_;
  }
  return true;
}

bool JsonCursor::read_unsigned_in_full(std::uint64_t max, std::uint64_t& out) {
  const std::size_t n = text_.size();
  if (pos_ >= n)
    return fail("expected an integer");
  const char first = text_[pos_];
  if (first == '-') {
    if (!scan_number())
      return false;
    return fail("invalid value: a negative number, expected an unsigned integer");
  }
  if (!is_digit(first))
    return fail("invalid type: expected an unsigned integer");
  std::uint64_t value = 0;
  bool overflow = false;
  if (first == '0') {
    ++pos_;
    if (pos_ < n && is_digit(text_[pos_]))
      return fail("invalid number: a leading zero");
  } else {
    constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();
    while (pos_ < n && is_digit(text_[pos_])) {
      const auto d = static_cast<std::uint64_t>(text_[pos_] - '0');
      if (value > (kTop - d) / 10)
        overflow = true;
      value = value * 10 + d;
      ++pos_;
    }
  }
  if (pos_ < n && (text_[pos_] == '.' || text_[pos_] == 'e' || text_[pos_] == 'E')) {
    return fail("invalid type: a number with a fraction or an exponent, expected an integer");
  }
  if (overflow || value > max)
    return fail("invalid value: integer out of range");
  out = value;
  return true;
}

bool JsonCursor::scan_scalar() {
  if (pos_ >= text_.size())
    return fail("expected a value");
  switch (text_[pos_]) {
    case '"':
      return scan_string(nullptr);
    case 't':
      return scan_literal("true");
    case 'f':
      return scan_literal("false");
    case 'n':
      return scan_literal("null");
    default:
      return scan_number();
  }
}

bool JsonCursor::skip_value() {
  return walk_value(std::nullopt);
}

bool JsonCursor::read_value_text(int level, std::string_view& out) {
  if (failed_)
    return false;
  skip_ws();
  const std::size_t start = pos_;
  if (!walk_value(level))
    return false;
  out = text_.substr(start, pos_ - start);
  return true;
}

bool JsonCursor::walk_value(std::optional<int> level) {
  if (failed_)
    return false;
  // The walk keeps its place, its depth and its innermost container in locals: a catalog of
  // megabytes is mostly brackets and commas, a few instructions each once these stay in
  // registers. The position goes back to pos_ around every call that reads or fails at it.
  const char* const p = text_.data();
  const std::size_t n = text_.size();
  std::size_t i = pos_;
  // Most values follow their separator directly: the first byte is checked before the loop.
  auto skip_white = [&] {
    if (i < n && static_cast<unsigned char>(p[i]) > ' ')
      return;
    while (i < n && (p[i] == ' ' || p[i] == '\t' || p[i] == '\n' || p[i] == '\r'))
      ++i;
  };
  auto fail_here = [&](std::string message) {
    pos_ = i;
    return fail(std::move(message));
  };
  // A member's key and its colon, from the position on.
  auto member_key = [&] {
    pos_ = i;
    skip_ws();
    const bool ok = scan_string(nullptr) && expect(':');
    i = pos_;
    return ok;
  };
  // How many containers may be open at once before the next one passes kMaxDepth.
  std::size_t room = static_cast<std::size_t>(-1);
  if (level)
    room = *level > kMaxDepth ? 0 : static_cast<std::size_t>(kMaxDepth - *level + 1);
  // The open containers ('{' or '['), the innermost in `top` and those around it in `outer`:
  // the only memory that grows with the nesting, and none from the heap for the first few
  // levels.
  std::size_t depth = 0;
  char top = 0;
  std::string outer;
  for (;;) {
    // A value is expected here.
    skip_white();
    if (i >= n)
      return fail_here("expected a value");
    const char c = p[i];
    if (c == '{' || c == '[') {
      if (depth >= room) {
        pos_ = i;
        return fail_too_deep();
      }
      ++i;
      skip_white();
      // '}' and ']' are two after '{' and '['.
      if (i < n && p[i] == c + 2) {
        ++i;
      } else {
        if (depth != 0)
          outer.push_back(top);
        ++depth;
        top = c;
        if (c == '{' && !member_key())
          return false;
        continue;
      }
    } else {
      pos_ = i;
      if (level && c != '"' && c != 't' && c != 'f' && c != 'n') {
        // Numbers are checked for range as read_value() would read them.
        double ignored = 0;
        if (!scan_number() || !number_as_double(text_.substr(i, pos_ - i), ignored))
          return false;
      } else if (!scan_scalar()) {
        return false;
      }
      i = pos_;
    }
    // After a value: close containers until one continues with a comma.
    for (;;) {
      if (depth == 0) {
        pos_ = i;
        return true;
      }
      // A run of empty objects in a list, as a catalog of the smallest entries has them.
      if (top == '[' && depth < room)
        i = empty_object_run(p, i, n, static_cast<std::size_t>(-1));
      skip_white();
      const char next = i < n ? p[i] : '\0';
      if (next == ',') {
        ++i;
        if (top == '{' && !member_key())
          return false;
        break;
      }
      if (next != top + 2)
        return fail_here("expected ',' or the end of an array or object");
      ++i;
      if (--depth != 0) {
        top = outer.back();
        outer.pop_back();
      }
    }
  }
}

JsonCursor::ArrayExtent JsonCursor::measure_rest_of_array() {
  skip_ws();
  return measure_array_rest(text_, pos_);
}

// Decimal magnitude of a JSON number's text: the power of ten of its first significant digit.
// Only its sign matters, so the exponent saturates.
namespace {
std::int64_t decimal_magnitude(std::string_view number) {
  std::size_t i = number.front() == '-' ? 1 : 0;
  std::int64_t magnitude = 0;
  bool significant = false;
  for (; i < number.size() && is_digit(number[i]); ++i) {
    if (significant || number[i] != '0') {
      significant = true;
      ++magnitude;
    }
  }
  if (i < number.size() && number[i] == '.') {
    for (++i; i < number.size() && is_digit(number[i]); ++i) {
      if (significant)
        continue;
      if (number[i] != '0')
        significant = true;
      else
        --magnitude;
    }
  }
  std::int64_t exponent = 0;
  if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
    ++i;
    const bool negative = i < number.size() && number[i] == '-';
    if (i < number.size() && (number[i] == '-' || number[i] == '+'))
      ++i;
    for (; i < number.size(); ++i) {
      exponent = std::min<std::int64_t>(exponent * 10 + (number[i] - '0'), 1'000'000'000);
    }
    if (negative)
      exponent = -exponent;
  }
  return magnitude + exponent - 1;
}
}  // namespace

bool JsonCursor::number_as_double(std::string_view number, double& out) {
  const char* first = number.data();
  const char* last = first + number.size();
  const auto [end, ec] = std::from_chars(first, last, out);
  if (ec == std::errc() && end == last)
    return true;
  // Out of range: a number too close to zero for a double is zero, as any reader rounds it.
  if (ec == std::errc::result_out_of_range && decimal_magnitude(number) < 0) {
    out = number.front() == '-' ? -0.0 : 0.0;
    return true;
  }
  return fail("number out of range");
}

bool JsonCursor::read_scalar(nlohmann::json& out) {
  if (pos_ >= text_.size())
    return fail("expected a value");
  switch (text_[pos_]) {
    case '"': {
      std::string s;
      if (!scan_string(&s))
        return false;
      out = std::move(s);
      return true;
    }
    case 't':
      out = true;
      return scan_literal("true");
    case 'f':
      out = false;
      return scan_literal("false");
    case 'n':
      out = nullptr;
      return scan_literal("null");
    default:
      break;
  }
  const std::size_t start = pos_;
  if (!scan_number())
    return false;
  const char* first = text_.data() + start;
  const char* last = text_.data() + pos_;
  const std::string_view number(first, pos_ - start);
  // Integers stay integers (unsigned unless negative), as the phone wrote them; only one that
  // fits no 64-bit integer falls back to a double.
  if (number.find_first_of(".eE") == std::string_view::npos) {
    if (number[0] == '-') {
      std::int64_t v = 0;
      if (std::from_chars(first, last, v).ec == std::errc()) {
        out = v;
        return true;
      }
    } else {
      std::uint64_t v = 0;
      if (std::from_chars(first, last, v).ec == std::errc()) {
        out = v;
        return true;
      }
    }
  }
  double d = 0;
  if (!number_as_double(number, d))
    return false;
  out = d;
  return true;
}

bool JsonCursor::read_value(int level, nlohmann::json& out) {
  using nlohmann::json;
  if (failed_)
    return false;
  // The arrays and objects being filled, innermost last. Each points into its parent, and only
  // the innermost one grows, so none of them moves while it is listed here.
  std::vector<json*> open;
  json* slot = &out;  // the value to read next

  // Starts the next member of the object `obj` and returns its value's slot; a repeated key
  // keeps its last value.
  auto member_slot = [&](json& obj) -> json* {
    std::string_view key;
    if (!read_key(key) || !expect(':'))
      return nullptr;
    auto [it, inserted] = obj.get_ref<json::object_t&>().insert_or_assign(std::string(key), json());
    return &it->second;
  };

  for (;;) {
    skip_ws();
    if (pos_ >= text_.size())
      return fail("expected a value");
    const char c = text_[pos_];
    if (c == '{' || c == '[') {
      if (!check_level(level + static_cast<int>(open.size())))
        return false;
      ++pos_;
      *slot = c == '{' ? json::object() : json::array();
      if (peek() == (c == '{' ? '}' : ']')) {
        ++pos_;
      } else {
        open.push_back(slot);
        slot = c == '{' ? member_slot(*slot) : &slot->get_ref<json::array_t&>().emplace_back();
        if (!slot)
          return false;
        continue;
      }
    } else if (!read_scalar(*slot)) {
      return false;
    }
    // After a value: close containers until one continues with a comma.
    for (;;) {
      if (open.empty())
        return true;
      json& top = *open.back();
      const char next = peek();
      if (next == ',') {
        ++pos_;
        slot = top.is_object() ? member_slot(top) : &top.get_ref<json::array_t&>().emplace_back();
        if (!slot)
          return false;
        break;
      }
      if (next == (top.is_object() ? '}' : ']')) {
        ++pos_;
        open.pop_back();
        continue;
      }
      return fail("expected ',' or the end of an array or object");
    }
  }
}

}  // namespace ov::preset_mirror
