#include "preset_mirror/array_extent.h"

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define OV_EXTENT_BLOCKS32 1
#endif

namespace ov::preset_mirror {
namespace {

// Where the measuring walk stands between two bytes.
struct MeasureState {
  std::size_t depth = 1;     // open arrays and objects, the measured array counting as one
  std::size_t elements = 1;  // an element starts where the walk begins
  bool in_string = false;
  bool escaped = false;  // the byte before was a backslash inside a string
};

// Walks the bytes [i, until) one by one; true when the measured array closed there (`end` is
// then just past its closing bracket).
bool measure_bytes(const char* p, std::size_t i, std::size_t until, MeasureState& s,
                   std::size_t& end) {
  for (; i < until; ++i) {
    const char b = p[i];
    if (s.in_string) {
      if (s.escaped)
        s.escaped = false;
      else if (b == '\\')
        s.escaped = true;
      else if (b == '"')
        s.in_string = false;
      continue;
    }
    switch (b) {
      case '"':
        s.in_string = true;
        break;
      case '[':
      case '{':
        ++s.depth;
        break;
      case ']':
      case '}':
        if (--s.depth == 0) {
          end = i + 1;
          return true;
        }
        break;
      case ',':
        s.elements += s.depth == 1 ? 1 : 0;
        break;
      default:
        break;
    }
  }
  return false;
}

#if defined(__SSE2__)
// Sixteen bytes at a time, each block in straight-line vector steps. A block that holds a
// backslash or follows one, or in which the array closes, is left to measure_bytes. A dense
// list of tiny records is all short strings, brackets and commas, and the walk runs over
// megabytes before the list is read.
class BlockMeasure {
 public:
  // Takes the block at p; false (nothing changed) when it has to go byte by byte.
  bool take(const char* p, MeasureState& s) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (s.escaped || _mm_movemask_epi8(_mm_cmpeq_epi8(v, backslash_)) != 0)
      return false;
    // Inside a string: every byte from an opening quote on, up to its closing quote (a running
    // parity of the quotes, carried from block to block).
    __m128i inside = _mm_cmpeq_epi8(v, quote_);
    inside = _mm_xor_si128(inside, _mm_slli_si128(inside, 1));
    inside = _mm_xor_si128(inside, _mm_slli_si128(inside, 2));
    inside = _mm_xor_si128(inside, _mm_slli_si128(inside, 4));
    inside = _mm_xor_si128(inside, _mm_slli_si128(inside, 8));
    if (s.in_string)
      inside = _mm_xor_si128(inside, ones_);
    // Each byte's step of the depth: '[' and '{' (and only they) are '{' with the 0x20 bit
    // set, ']' and '}' are '}'. A match is -1 in its lane, so closing minus opening is the
    // step; summed along the block, it is the depth after each byte relative to the depth
    // before the block.
    const __m128i folded = _mm_or_si128(v, case_bit_);
    __m128i d = _mm_sub_epi8(_mm_cmpeq_epi8(folded, close_), _mm_cmpeq_epi8(folded, open_));
    d = _mm_andnot_si128(inside, d);
    d = _mm_add_epi8(d, _mm_slli_si128(d, 1));
    d = _mm_add_epi8(d, _mm_slli_si128(d, 2));
    d = _mm_add_epi8(d, _mm_slli_si128(d, 4));
    d = _mm_add_epi8(d, _mm_slli_si128(d, 8));
    // Within a block the depth moves by at most 16, so from a depth above 17 it reaches
    // neither 0 (the end) nor 1 (where commas part elements), and below that the absolute
    // depth of every byte fits a lane.
    if (s.depth <= 17) {
      const __m128i depth = _mm_add_epi8(d, _mm_set1_epi8(static_cast<char>(s.depth)));
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(depth, zero_)) != 0)
        return false;
      const __m128i commas = _mm_andnot_si128(inside, _mm_cmpeq_epi8(v, comma_));
      // Counted per lane (a match is -1), added up before a lane can overflow.
      counts_ = _mm_sub_epi8(counts_, _mm_and_si128(commas, _mm_cmpeq_epi8(depth, one_)));
      if (++blocks_counted_ == 255)
        flush(s);
    }
    s.depth = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(s.depth) +
                                       static_cast<std::int8_t>(_mm_extract_epi16(d, 7) >> 8));
    s.in_string = (_mm_movemask_epi8(inside) & 0x8000) != 0;
    return true;
  }
  // Adds the commas counted so far to s.elements.
  void flush(MeasureState& s) {
    const __m128i sums = _mm_sad_epu8(counts_, zero_);
    s.elements += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                  static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
    counts_ = zero_;
    blocks_counted_ = 0;
  }

 private:
  const __m128i backslash_ = _mm_set1_epi8('\\');
  const __m128i quote_ = _mm_set1_epi8('"');
  const __m128i comma_ = _mm_set1_epi8(',');
  const __m128i open_ = _mm_set1_epi8('{');
  const __m128i close_ = _mm_set1_epi8('}');
  const __m128i case_bit_ = _mm_set1_epi8(0x20);
  const __m128i ones_ = _mm_set1_epi8(-1);
  const __m128i one_ = _mm_set1_epi8(1);
  const __m128i zero_ = _mm_setzero_si128();
  __m128i counts_ = _mm_setzero_si128();
  unsigned blocks_counted_ = 0;
};
#endif

#if defined(OV_EXTENT_BLOCKS32)
// Adds the commas counted per lane (each lane below 256) to s.elements, and empties the lanes.
[[gnu::target("avx2"), gnu::always_inline]] inline void add_counts32(__m256i& counts,
                                                                    MeasureState& s) {
  const __m256i sums = _mm256_sad_epu8(counts, _mm256_setzero_si256());
  s.elements += static_cast<std::size_t>(_mm256_extract_epi64(sums, 0)) +
                static_cast<std::size_t>(_mm256_extract_epi64(sums, 1)) +
                static_cast<std::size_t>(_mm256_extract_epi64(sums, 2)) +
                static_cast<std::size_t>(_mm256_extract_epi64(sums, 3));
  counts = _mm256_setzero_si256();
}

// The bytes of a block that a backslash escapes, as bits (bit k for byte k), from the bits of
// its backslashes. `carry` tells whether the block's first byte is escaped (the block before
// ended in an odd run of backslashes), and is set to whether the next block's is. A run of
// backslashes escapes every other byte from its second on, and the byte after an odd run.
inline std::uint32_t escaped_bytes(std::uint32_t backslashes, bool& carry) {
  constexpr std::uint64_t kEven = 0x55555555;  // bytes 0, 2, 4 …
  const std::uint64_t in = carry ? 1 : 0;
  const std::uint64_t slashes = backslashes & ~in;
  const std::uint64_t follows = ((slashes << 1) | in) & 0xFFFFFFFF;
  // Runs that start on an odd byte, added to the backslashes: the sum's bits flip past the
  // end of each run, which tells a run's length from where it starts.
  const std::uint64_t odd_starts = slashes & ~kEven & ~follows;
  const std::uint64_t sum = odd_starts + slashes;
  carry = (sum >> 32) != 0;
  const std::uint64_t invert = (sum << 1) & 0xFFFFFFFF;
  return static_cast<std::uint32_t>((kEven ^ invert) & follows);
}

// Bit k of `bits` set: byte k of the result all ones.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i bits_to_bytes(std::uint32_t bits) {
  const __m256i spread =
      _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(bits)),
                          _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2,
                                           2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3));
  const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ULL));
  return _mm256_cmpeq_epi8(_mm256_and_si256(spread, bit), bit);
}

// BlockMeasure's steps over blocks of 32 bytes, for processors with AVX2. The vector steps
// that shift bytes along stay within each 16-byte half, so the parity of the quotes and the
// depth are carried from the low half into the high one. Walks from i while 32 bytes are left;
// returns where it stopped, with `closed` set when the array closed there.
[[gnu::target("avx2")]] std::size_t measure_blocks32(const char* p, std::size_t i, std::size_t n,
                                                     MeasureState& s, std::size_t& end,
                                                     bool& closed) {
  __m256i backslash = _mm256_set1_epi8('\\');
  __m256i quote = _mm256_set1_epi8('"');
  __m256i comma = _mm256_set1_epi8(',');
  __m256i open = _mm256_set1_epi8('{');
  __m256i close = _mm256_set1_epi8('}');
  __m256i case_bit = _mm256_set1_epi8(0x20);
  __m256i ones = _mm256_set1_epi8(-1);
  __m256i one = _mm256_set1_epi8(1);
  __m256i last_of_half = _mm256_set1_epi8(15);
  const __m256i zero = _mm256_setzero_si256();
  // Kept in registers: left to itself the compiler makes each constant again in every block.
  asm("" : "+x"(backslash), "+x"(quote), "+x"(comma), "+x"(open), "+x"(close), "+x"(case_bit));
  asm("" : "+x"(ones), "+x"(one), "+x"(last_of_half));
  __m256i counts = zero;
  unsigned blocks_counted = 0;
  closed = false;
  while (n - i >= 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    bool by_bytes = false;
    const auto backslashes =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, backslash)));
    bool escaped_after = false;
    {
      __m256i inside;
      if (backslashes == 0 && !s.escaped) {
        inside = _mm256_cmpeq_epi8(v, quote);
        inside = _mm256_xor_si256(inside, _mm256_slli_si256(inside, 1));
        inside = _mm256_xor_si256(inside, _mm256_slli_si256(inside, 2));
        inside = _mm256_xor_si256(inside, _mm256_slli_si256(inside, 4));
        inside = _mm256_xor_si256(inside, _mm256_slli_si256(inside, 8));
        // The low half's last byte, spread over the high half (the low half gets zero).
        inside = _mm256_xor_si256(
            inside, _mm256_shuffle_epi8(_mm256_permute2x128_si256(inside, inside, 0x08),
                                        last_of_half));
      } else {
        // Texts with escapes: the quotes that count are those no backslash escapes, and the
        // running parity is taken on their bits.
        escaped_after = s.escaped;
        std::uint32_t quotes =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, quote))) &
            ~escaped_bytes(backslashes, escaped_after);
        quotes ^= quotes << 1;
        quotes ^= quotes << 2;
        quotes ^= quotes << 4;
        quotes ^= quotes << 8;
        quotes ^= quotes << 16;
        inside = bits_to_bytes(quotes);
      }
      if (s.in_string)
        inside = _mm256_xor_si256(inside, ones);
      const __m256i folded = _mm256_or_si256(v, case_bit);
      __m256i d =
          _mm256_sub_epi8(_mm256_cmpeq_epi8(folded, close), _mm256_cmpeq_epi8(folded, open));
      d = _mm256_andnot_si256(inside, d);
      d = _mm256_add_epi8(d, _mm256_slli_si256(d, 1));
      d = _mm256_add_epi8(d, _mm256_slli_si256(d, 2));
      d = _mm256_add_epi8(d, _mm256_slli_si256(d, 4));
      d = _mm256_add_epi8(d, _mm256_slli_si256(d, 8));
      d = _mm256_add_epi8(
          d, _mm256_shuffle_epi8(_mm256_permute2x128_si256(d, d, 0x08), last_of_half));
      // As in BlockMeasure, for a block of 32 bytes.
      if (s.depth <= 33) {
        const __m256i depth = _mm256_add_epi8(d, _mm256_set1_epi8(static_cast<char>(s.depth)));
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(depth, zero)) != 0) {
          by_bytes = true;
        } else {
          const __m256i commas = _mm256_andnot_si256(inside, _mm256_cmpeq_epi8(v, comma));
          counts = _mm256_sub_epi8(counts,
                                   _mm256_and_si256(commas, _mm256_cmpeq_epi8(depth, one)));
          if (++blocks_counted == 255) {
            add_counts32(counts, s);
            blocks_counted = 0;
          }
        }
      }
      if (!by_bytes) {
        const auto step = static_cast<std::int8_t>(_mm256_extract_epi8(d, 31));
        s.depth = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(s.depth) + step);
        s.in_string = _mm256_movemask_epi8(inside) < 0;
        s.escaped = escaped_after;
        i += 32;
        continue;
      }
    }
    if (measure_bytes(p, i, i + 32, s, end)) {
      closed = true;
      break;
    }
    i += 32;
  }
  add_counts32(counts, s);
  return i;
}
#endif

}  // namespace

bool extent_walk_has_blocks32() {
#if defined(OV_EXTENT_BLOCKS32)
  static const bool has = __builtin_cpu_supports("avx2") != 0;
  return has;
#else
  return false;
#endif
}

ArrayExtent measure_array_rest(std::string_view text, std::size_t from, ExtentWalk walk) {
  const char* p = text.data();
  const std::size_t n = text.size();
  MeasureState s;
  std::size_t i = from;
  std::size_t end = n;
#if defined(OV_EXTENT_BLOCKS32)
  if ((walk == ExtentWalk::fastest || walk == ExtentWalk::blocks32) && extent_walk_has_blocks32()) {
    bool closed = false;
    i = measure_blocks32(p, i, n, s, end, closed);
    if (closed)
      return {s.elements, end - from};
  }
#endif
#if defined(__SSE2__)
  if (walk != ExtentWalk::bytes) {
    BlockMeasure blocks;
    while (n - i >= 16) {
      if (blocks.take(p + i, s)) {
        i += 16;
        continue;
      }
      if (measure_bytes(p, i, i + 16, s, end)) {
        blocks.flush(s);
        return {s.elements, end - from};
      }
      i += 16;
    }
    blocks.flush(s);
  }
#endif
  measure_bytes(p, i, n, s, end);
  return {s.elements, end - from};
}

}  // namespace ov::preset_mirror
