// A pull reader over one JSON text, for reading the phone's preset records straight into their
// structs without building a value tree first.
//
// Nothing here recurses on the input: skip_value() and read_value() walk nested arrays and
// objects with a heap-held stack, so a hostile nesting depth costs memory bounded by the input
// size and never the call stack. Every call returns false once the text has failed; the first
// complaint stays.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/huge_pages.h"
#include "preset_mirror/array_extent.h"

namespace ov::preset_mirror {

// Arrays and objects that are read (records, lists, kept values) may nest this deep, the
// outermost one counting as the first. Skipped values have no limit.
inline constexpr int kMaxDepth = 127;

// A key as written plainly with its colon, `"name":`, in one block of bytes, for
// JsonCursor::take_key_and_colon to compare in one step.
struct KeyPattern {
  constexpr KeyPattern() = default;
  constexpr explicit KeyPattern(std::string_view key) : name(key) {
    if (key.size() + 3 > bytes.size())
      return;
    bytes[0] = '"';
    for (std::size_t k = 0; k < key.size(); ++k)
      bytes[k + 1] = key[k];
    bytes[key.size() + 1] = '"';
    bytes[key.size() + 2] = ':';
    length = key.size() + 3;
  }

  alignas(16) std::array<char, 16> bytes{};
  std::size_t length = 0;  // bytes in use; 0 for a key too long for the block
  std::string_view name;
};

class JsonCursor {
 public:
  explicit JsonCursor(std::string_view text) : text_(text) {}

  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }
  // Records the first complaint; always returns false.
  bool fail(std::string message);

  // Skips white space and tells the next byte, or '\0' at the end of the text.
  [[gnu::always_inline]] char peek() {
    skip_ws();
    return pos_ < text_.size() ? text_[pos_] : '\0';
  }
  // Skips white space; consumes c if it is next.
  bool consume(char c) {
    if (failed_ || peek() != c || pos_ >= text_.size())
      return false;
    ++pos_;
    return true;
  }
  bool expect(char c) {
    if (failed_)
      return false;
    if (consume(c))
      return true;
    return fail_expected(c);
  }
  // Skips white space; true when the text is used up.
  bool at_end() {
    skip_ws();
    return pos_ >= text_.size();
  }
  // Skips white space; consumes the literal null if it is next.
  [[gnu::always_inline]] bool take_null() {
    if (failed_ || peek() != 'n' || text_.size() - pos_ < 4 || text_.compare(pos_, 4, "null") != 0)
      return false;
    pos_ += 4;
    return true;
  }

  [[gnu::always_inline]] bool read_string(std::string& out) {
    if (failed_)
      return false;
    skip_ws();
    out.clear();
    return scan_string(&out);
  }
  // As read_string, adding the string's bytes to the end of `out`.
  [[gnu::always_inline]] bool append_string(std::string& out) {
    if (failed_)
      return false;
    skip_ws();
    return scan_string(&out);
  }
  [[gnu::always_inline]] bool append_string(FilledString& out) {
    if (failed_)
      return false;
    skip_ws();
    return scan_string_to(&out);
  }
  // A string checked and dropped.
  [[gnu::always_inline]] bool skip_string() {
    if (failed_)
      return false;
    skip_ws();
    return scan_string(nullptr);
  }
  // Reads an object key; the view stays valid until the next call on this cursor.
  bool read_key(std::string_view& key);
  // Skips white space; consumes the key and its colon when they are next, written plainly as
  // `"name":`. False, with nothing consumed, for any other key, also for the same key written
  // with escapes or with white space before its colon: read_key() then reads it.
  [[gnu::always_inline]] bool take_key_and_colon(const KeyPattern& key) {
    skip_ws();
    if (failed_)
      return false;
    if (!key_at(text_.data() + pos_, text_.size() - pos_, key))
      return false;
    pos_ += key.name.size() + 3;
    return true;
  }
  // Consumes an object of one member whose value is a string written without escapes, and
  // without white space: `{"name":"…"}` with `key` as `"name":`.
  // Its bytes go to `text`; false, with nothing consumed, for anything else.
  [[gnu::always_inline]] bool take_single_text_object(const KeyPattern& key,
                                                      std::string_view& text) {
    const std::size_t quote = string_after_object_key(key);
    if (quote == 0)
      return false;
    const char* const p = text_.data();
    const std::size_t n = text_.size();
    const std::size_t from = quote + 1;
    const std::size_t end = verbatim_run_end(p, from, n);
    if (n - end < 2 || p[end] != '"' || p[end + 1] != '}')
      return false;
    text = std::string_view(p + from, end - from);
    pos_ = end + 2;
    return true;
  }
  // Consumes `{"name":` when the object's first key is `key`, written plainly, and its value a
  // string: the cursor is left on the string's opening quote. False, with nothing consumed, for
  // anything else.
  [[gnu::always_inline]] bool take_object_key_before_string(const KeyPattern& key) {
    const std::size_t quote = string_after_object_key(key);
    if (quote == 0)
      return false;
    pos_ = quote;
    return true;
  }
  // What take_next_string found.
  enum class NextString { none, taken, failed };
  // Takes a further array element that is a string written right after its comma (`,"…"`),
  // its bytes added to *out unless out is null: none (nothing consumed) when the next bytes are
  // not `,"`, failed when the string is not valid. A list of texts is read in one loop while its
  // elements come so, the plain ones in line.
  template <class Out>
  [[gnu::always_inline]] NextString take_next_string(Out* out) {
    const char* const p = text_.data();
    const std::size_t n = text_.size();
    if (failed_ || n - pos_ < 2 || p[pos_] != ',' || p[pos_ + 1] != '"')
      return NextString::none;
    return scan_string_from(out, pos_ + 2) ? NextString::taken : NextString::failed;
  }
  // Consumes the run of further empty array elements that follows, written plainly: each
  // `,{}`, at most `most` of them; tells how many (0 when the next bytes are not `,{}`). A
  // list of the smallest records is mostly such runs.
  std::size_t take_empty_objects(std::size_t most);
  [[gnu::always_inline]] bool read_bool(bool& out) {
    if (failed_)
      return false;
    skip_ws();
    const std::size_t left = text_.size() - pos_;
    const char* at = text_.data() + pos_;
    if (left >= 4 && at[0] == 't' && at[1] == 'r' && at[2] == 'u' && at[3] == 'e') {
      pos_ += 4;
      out = true;
      return true;
    }
    if (left >= 5 && at[0] == 'f' && at[1] == 'a' && at[2] == 'l' && at[3] == 's' && at[4] == 'e') {
      pos_ += 5;
      out = false;
      return true;
    }
    return fail_not_bool();
  }
  // A JSON integer from 0 to max; a sign, a fraction or an exponent is refused.
  [[gnu::always_inline]] bool read_unsigned(std::uint64_t max, std::uint64_t& out) {
    if (failed_)
      return false;
    skip_ws();
    // A single digit, the usual case, in line; anything else is read in full below.
    if (text_.size() - pos_ >= 2) {
      const auto digit = static_cast<unsigned char>(text_[pos_] - '0');
      const char after = text_[pos_ + 1];
      if (digit <= 9 && digit <= max && !is_number_byte(after)) {
        out = digit;
        ++pos_;
        return true;
      }
    }
    return read_unsigned_in_full(max, out);
  }
  // Any JSON value, validated and dropped.
  bool skip_value();
  // Any JSON value checked as read_value() checks it, as its text (the bytes as written, a view
  // into the cursor's text).
  bool read_value_text(int level, std::string_view& out);
  // Any JSON value kept as a tree. level is the nesting level its outermost array or object
  // would take; a repeated key inside keeps its last value.
  bool read_value(int level, nlohmann::json& out);

  // Past the byte that peek() told (never past the end).
  void advance() { pos_ += pos_ < text_.size() ? 1 : 0; }
  std::size_t position() const { return pos_; }
  // The text from `from` up to the current position.
  std::string_view text_since(std::size_t from) const { return text_.substr(from, pos_ - from); }
  void seek(std::size_t pos) { pos_ = pos; }

  // Opening an array or object at this level; false (and failed) past kMaxDepth.
  bool check_level(int level) {
    if (level > kMaxDepth)
      return fail_too_deep();
    return !failed_;
  }

  // The rest of the array being read, from the element that starts at the next byte: how many
  // elements are left and how many bytes they span, found without reading them, so that a long
  // list can be sized exactly. Checks nothing: on malformed input the figures are only a guess
  // and the read fails later.
  using ArrayExtent = preset_mirror::ArrayExtent;
  ArrayExtent measure_rest_of_array();

 private:
  // Most values follow their separator directly, so the first byte is checked inline: forced,
  // since every element of a dense list passes here a few times.
  [[gnu::always_inline]] void skip_ws() {
    if (pos_ < text_.size() && static_cast<unsigned char>(text_[pos_]) > ' ')
      return;
    skip_ws_slow();
  }
  void skip_ws_slow();
  // Skips white space; where the opening quote of the value is when an object begins there
  // whose first key is `key`, written plainly, and whose value is a string; 0 otherwise.
  [[gnu::always_inline]] std::size_t string_after_object_key(const KeyPattern& key) {
    if (failed_ || key.length == 0)
      return 0;
    skip_ws();
    const char* const p = text_.data();
    const std::size_t n = text_.size();
    const std::size_t at = pos_;
    if (n - at < key.length + 2 || p[at] != '{' || !key_at(p + at + 1, n - at - 1, key) ||
        p[at + 1 + key.length] != '"')
      return 0;
    return at + 1 + key.length;
  }
  // Whether `key` is written plainly with its colon at `at`, `left` bytes before the end.
  [[gnu::always_inline]] static bool key_at(const char* at, std::size_t left,
                                            const KeyPattern& key) {
#if defined(__SSE2__)
    if (key.length != 0 && left >= key.bytes.size()) {
      const __m128i same =
          _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)),
                         _mm_load_si128(reinterpret_cast<const __m128i*>(key.bytes.data())));
      const unsigned want = (1u << key.length) - 1;
      return (static_cast<unsigned>(_mm_movemask_epi8(same)) & want) == want;
    }
#endif
    const std::size_t n = key.name.size();
    if (left < n + 3 || at[0] != '"' || at[n + 1] != '"' || at[n + 2] != ':')
      return false;
    for (std::size_t k = 0; k < n; ++k) {
      if (at[k + 1] != key.name[k])
        return false;
    }
    return true;
  }
  // A byte that may continue a number after its first digit.
  static bool is_number_byte(char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E';
  }
  bool read_unsigned_in_full(std::uint64_t max, std::uint64_t& out);
  [[gnu::noinline]] bool fail_too_deep();
  [[gnu::noinline]] bool fail_expected(char c);
  [[gnu::always_inline]] bool scan_string(std::string* out) { return scan_string_to(out); }
  // A string at the position, its bytes added to *out unless out is null. Most strings are
  // plain bytes up to their closing quote: those are taken here, in line.
  template <class Out>
  [[gnu::always_inline]] bool scan_string_to(Out* out) {
    const char* p = text_.data();
    const std::size_t n = text_.size();
    if (pos_ >= n || p[pos_] != '"')
      return fail_not_string();
    return scan_string_from(out, pos_ + 1);
  }
  // The string whose bytes begin at `from`, after its opening quote.
  template <class Out>
  [[gnu::always_inline]] bool scan_string_from(Out* out, std::size_t from) {
    const char* p = text_.data();
    const std::size_t n = text_.size();
    const std::size_t i = verbatim_run_end(p, from, n);
    if (i < n && p[i] == '"') {
      if (out && i > from)
        out->append(p + from, i - from);
      pos_ = i + 1;
      return true;
    }
    pos_ = i;
    return scan_string_rest(out, from);
  }
  [[gnu::noinline]] bool fail_not_string();
  [[gnu::noinline]] bool fail_not_bool();
  // Bytes that a string holds as they are: not a quote, a backslash, a control character or
  // part of a multi-byte sequence.
  [[gnu::always_inline]] static bool plain_string_byte(unsigned char b) {
    return b != '"' && b != '\\' && b >= 0x20 && b < 0x80;
  }
  // Length of the well-formed UTF-8 sequence at s (its first byte is 0x80 or above), or 0.
  // Overlong forms, encoded surrogates and code points above U+10FFFF are refused.
  [[gnu::always_inline]] static std::size_t utf8_sequence_length(const unsigned char* s,
                                                                 std::size_t avail) {
    auto continues = [](unsigned char b) { return (b & 0xC0) == 0x80; };
    const unsigned char b0 = s[0];
    if (b0 < 0xC2)
      return 0;
    if (b0 < 0xE0)
      return avail >= 2 && continues(s[1]) ? 2 : 0;
    if (b0 < 0xF0) {
      if (avail < 3 || !continues(s[2]))
        return 0;
      const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
      const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
      return s[1] >= lo && s[1] <= hi ? 3 : 0;
    }
    if (b0 < 0xF5) {
      if (avail < 4 || !continues(s[2]) || !continues(s[3]))
        return 0;
      const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
      const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
      return s[1] >= lo && s[1] <= hi ? 4 : 0;
    }
    return 0;
  }
  // The first byte from i on that is neither a plain string byte nor part of a well-formed
  // multi-byte character: the bytes before it are a string's own, with nothing to decode.
  [[gnu::always_inline]] static std::size_t verbatim_run_end(const char* p, std::size_t i,
                                                             std::size_t n) {
    for (;;) {
      i = plain_run_end(p, i, n);
      if (i >= n || static_cast<unsigned char>(p[i]) < 0x80)
        return i;
      const std::size_t len =
          utf8_sequence_length(reinterpret_cast<const unsigned char*>(p + i), n - i);
      if (len == 0)
        return i;
      i += len;
    }
  }
  // The first byte from i on that is not a plain string byte; n when there is none.
  [[gnu::always_inline]] static std::size_t plain_run_end(const char* p, std::size_t i,
                                                          std::size_t n) {
    // The empty string, often seen in lists of tiny records, without the vector set-up.
    if (i < n && !plain_string_byte(static_cast<unsigned char>(p[i])))
      return i;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    // Signed, the bytes from 0x80 on are below 0, and so below 0x20 with the control
    // characters.
    const __m128i space = _mm_set1_epi8(0x20);
    while (n - i >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      const __m128i special = _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
          _mm_cmplt_epi8(v, space));
      const auto mask = static_cast<unsigned>(_mm_movemask_epi8(special));
      if (mask != 0)
        return i + static_cast<std::size_t>(std::countr_zero(mask));
      i += 16;
    }
#endif
    while (i < n && plain_string_byte(static_cast<unsigned char>(p[i])))
      ++i;
    return i;
  }
  // The rest of a string from an escape, a control character or a multi-byte sequence at the
  // position on; `run` is where the bytes not yet added to out begin.
  template <class Out>
  [[gnu::noinline]] bool scan_string_rest(Out* out, std::size_t run);
  bool scan_number();
  // A number scanned as a double: one too large fails, one too small to tell from 0 is 0.
  bool number_as_double(std::string_view number, double& out);
  // skip_value(), and with `level` set also the depth and number checks of read_value().
  bool walk_value(std::optional<int> level);
  bool scan_literal(std::string_view word);
  bool scan_scalar();
  bool read_scalar(nlohmann::json& out);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string key_scratch_;
  std::string error_;
  bool failed_ = false;
};

}  // namespace ov::preset_mirror
