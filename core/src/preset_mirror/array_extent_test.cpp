#include "preset_mirror/array_extent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ov::preset_mirror {
namespace {

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += s;
  return out;
}

struct ExtentCase {
  std::string name;
  std::string rest;  // the array from its first element to its closing bracket
  std::size_t elements;
};

// Every walk gives the same figures, and the right ones, wherever its blocks cut the array:
// the array starts at every offset within two of the widest blocks, and more text with
// brackets and commas follows it.
TEST(ArrayExtent, EveryWalkFindsTheElementsAndTheEnd) {
  const std::vector<ExtentCase> cases = {
      {"flat", "1,2,3]", 3},
      {"quoted brackets and commas", R"({"a":[1,2],"b":"],[,}{"},{},"x,]"])", 3},
      {"escapes", R"("\"],[\\",[],"\\\\","\\\"",{"k\"":"]"}])", 5},
      {"multi-byte text", "\"\xc3\xa9[,\",\"\xe2\x82\xac]\",1]", 3},
      // Commas far below the array's own level count for nothing.
      {"40 levels", repeat("[1,", 40) + "2" + repeat("]", 40) + ",5]", 2},
      {"300 levels", repeat("[{\"a\":", 300) + "1" + repeat("}]", 300) + ",[" +
                         repeat("[0,0],", 299) + "0]]",
       2},
      // Thousands of blocks with a comma in the same places, more than a per-place count
      // holds.
      {"20001 elements", repeat("0,", 20000) + "0]", 20001},
      {"long strings", repeat(R"(")" + std::string(100, 'x') + R"([",)", 50) + "0]", 51},
      // Runs of backslashes of every length up to 17, escaping quotes or each other, across
      // many block boundaries.
      {"runs of backslashes", [] {
         std::string s;
         for (int k = 0; k < 18; ++k)
           s += "\"" + std::string(static_cast<std::size_t>(k / 2 * 2), '\\') +
                (k % 2 ? "\\\"],[" : "]") + "\",";
         return s + "0]";
       }(), 19},
      {"many escaped texts", repeat(R"("\n","\"","\\",)", 30) + "0]", 91},
  };
  const std::string after = R"(,[0,0],"]",0]})";
  for (const ExtentCase& c : cases) {
    for (std::size_t offset = 0; offset < 64; ++offset) {
      const std::string text = std::string(offset, ' ') + c.rest + after;
      for (ExtentWalk walk : {ExtentWalk::bytes, ExtentWalk::blocks16, ExtentWalk::blocks32,
                              ExtentWalk::fastest}) {
        const ArrayExtent got = measure_array_rest(text, offset, walk);
        EXPECT_EQ(got, (ArrayExtent{c.elements, c.rest.size()}))
            << c.name << ", offset " << offset << ", walk " << static_cast<int>(walk) << ": "
            << got.elements << " elements, " << got.bytes << " bytes";
      }
    }
  }
}

// An array that never closes spans the rest of the text; a backslash at the very end escapes
// nothing that follows.
TEST(ArrayExtent, AnUnclosedArrayRunsToTheEnd) {
  const std::vector<ExtentCase> cases = {
      {"open list", "1,[2,3", 2},
      {"open string", repeat("4,", 40) + R"("],[)", 41},
      {"trailing backslash", repeat("5,", 40) + R"("\)", 41},
  };
  for (const ExtentCase& c : cases) {
    for (std::size_t offset = 0; offset < 64; ++offset) {
      const std::string text = std::string(offset, ' ') + c.rest;
      for (ExtentWalk walk : {ExtentWalk::bytes, ExtentWalk::blocks16, ExtentWalk::blocks32}) {
        EXPECT_EQ(measure_array_rest(text, offset, walk), (ArrayExtent{c.elements, c.rest.size()}))
            << c.name << ", offset " << offset << ", walk " << static_cast<int>(walk);
      }
    }
  }
}

}  // namespace
}  // namespace ov::preset_mirror
