#include "preset_mirror/packed_bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ov::preset_mirror {
namespace {

// Bytes of every length around the most kept in place, with bytes that a C string would stop
// at, made on the heap and in an arena, come back the same through copies, moves and
// replacements, whichever way they were kept before.
TEST(PackedBytes, KeepsAnyBytesWhereverTheyAreKept) {
  std::vector<std::string> texts = {"", std::string(1, '\0'), "a", "\xC3\xA9", "seven77",
                                    "eight888", std::string("with\0nul", 8), std::string(300, 'x')};
  BoxArena arena;
  for (BoxArena* where : {static_cast<BoxArena*>(nullptr), &arena}) {
    for (const std::string& text : texts) {
      SCOPED_TRACE(testing::Message() << text.size() << " bytes, arena " << (where != nullptr));
      PackedBytes bytes;
      bytes.assign(text, where);
      EXPECT_EQ(bytes.view(), text);
      EXPECT_EQ(bytes.empty(), text.empty());
      EXPECT_EQ(bytes.in_arena(), where != nullptr && text.size() > PackedBytes::kInPlace);

      PackedBytes copy = bytes;
      EXPECT_EQ(copy, bytes);
      EXPECT_FALSE(copy.in_arena());
      PackedBytes moved = std::move(bytes);
      EXPECT_EQ(moved.view(), text);
      EXPECT_TRUE(bytes.empty());  // NOLINT(bugprone-use-after-move): moved from is empty

      // Replaced by every other length, and by copies of them.
      for (const std::string& other : texts) {
        PackedBytes changed = copy;
        changed.assign(other, where);
        EXPECT_EQ(changed.view(), other);
        PackedBytes from;
        from.assign(other, nullptr);
        changed = moved;
        EXPECT_EQ(changed.view(), text);
        changed = from;
        EXPECT_EQ(changed.view(), other);
        EXPECT_EQ(changed == moved, other == text);
      }
    }
  }
}

// Parts are kept one after the other, in place or not, empty ones included.
TEST(PackedBytes, KeepsPartsOneAfterTheOther) {
  BoxArena arena;
  PackedBytes bytes;
  bytes.assign({"ab", "", "c"}, &arena);
  EXPECT_EQ(bytes.view(), "abc");
  bytes.assign({"", std::string_view("\0", 1), "seven"}, nullptr);
  EXPECT_EQ(bytes.view(), std::string_view("\0seven", 6));
  bytes.assign({"0123", "4567", "89"}, &arena);
  EXPECT_EQ(bytes.view(), "0123456789");
  EXPECT_TRUE(bytes.in_arena());
  bytes.assign({"", ""}, &arena);
  EXPECT_TRUE(bytes.empty());

  // A byte before the rest, around the most kept in place.
  for (std::size_t size = 0; size <= 9; ++size) {
    const std::string rest(size, static_cast<char>('a' + size));
    bytes.assign('\xFF', rest, &arena);
    EXPECT_EQ(bytes.view(), "\xFF" + rest) << size;
    EXPECT_EQ(bytes.in_arena(), size + 1 > PackedBytes::kInPlace) << size;
  }
}

}  // namespace
}  // namespace ov::preset_mirror
