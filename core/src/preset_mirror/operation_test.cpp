/*
 * Pins down what the operation reader accepts, the exact complaint for what it refuses, and the
 * message form written for the phone. Most cases are rows of one table that go through the reader
 * and, when it succeeds, through the writer, so a single string comparison covers both. The array
 * form is compared as a struct instead, and the writer is also tested on an operation built by
 * hand.
 */
#include "preset_mirror/operation.h"

#include <string>

#include <gtest/gtest.h>

namespace ov::preset_mirror {
namespace {

using Json = nlohmann::json;

struct ReadCase {
  std::string text;
  std::string expected;  // the operation's message form, or the reader's complaint
};

// Folds success and failure into one string, so a row that should be refused but reads fails with
// the message form in view, and the reverse with the complaint.
std::string outcome(std::string_view text) {
  auto read = read_operation_text(text);
  return read ? operation_json(*read).dump() : read.error().text;
}

// Builds the expected message for a row that names only the fields it sets. Kind, request and
// revision are not among the nulls because an operation cannot be read without them, so each
// caller supplies them.
std::string with_all_null(const std::string& fields) {
  Json all = {{"action", nullptr}, {"col", nullptr},         {"cols", nullptr},
              {"details", nullptr}, {"field", nullptr},      {"picture", nullptr},
              {"row", nullptr},     {"rows", nullptr},       {"value", nullptr},
              {"widget_id", nullptr}, {"widget_type", nullptr}};
  // Given fields replace the nulls by key. The dump sorts keys, so the order in which a row lists
  // them does not matter.
  all.update(Json::parse(fields));
  return all.dump();
}

TEST(OperationReader, ReadsByTypeAndRefusesWhatTheFieldsDoNotAllow) {
  // The three required fields without braces, so that each row can append the one field it is
  // about.
  const std::string base = R"("kind":"select","request":0,"revision":4)";
  // Limits are tried from both sides: 4294967295 is the largest 32-bit value and reads, one more
  // is refused. 1.0 is refused though it is whole, because the number's type decides and not its
  // value. Null is fine for widget_id but not for revision, which is required. The array form of a
  // description action gives the title before the text, so "T" becomes the title and "body" the
  // text.
  const ReadCase cases[] = {
      {"{" + base + R"(,"widget_id":null})",
       with_all_null(R"({"kind":"select","request":0,"revision":4})")},
      {R"({"request":0,"revision":4})", "missing field `kind`"},
      {R"({"kind":"select","request":0})", "missing field `revision`"},
      {"{" + base + R"(,"col":4294967295,"row":0,"cols":1,"rows":2})",
       with_all_null(R"({"kind":"select","request":0,"revision":4,"col":4294967295,"row":0,"cols":1,"rows":2})")},
      {"{" + base + R"(,"col":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {"{" + base + R"(,"col":-1})", "invalid value: integer `-1`, expected u32"},
      {"{" + base + R"(,"col":1.0})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"kind":"select","request":-1,"revision":4})", "invalid value: integer `-1`, expected u64"},
      {R"({"kind":"select","request":18446744073709551615,"revision":4})",
       with_all_null(R"({"kind":"select","request":18446744073709551615,"revision":4})")},
      {R"({"kind":"select","request":0,"revision":null})", "invalid type: null, expected u64"},
      {"{" + base + R"(,"value":true})", "invalid type: boolean `true`, expected a string"},
      // A key given twice, also a known one that was null first, and the operation itself.
      {"{" + base + R"(,"kind":"undo"})", "duplicate field `kind`"},
      {"{" + base + R"(,"details":null,"details":{"name":"a","description":"b","glyph":"c"}})",
       "duplicate field `details`"},
      {"{" + base + R"(,"action":{"kind":"macro","target":"a","target":"b"}})",
       "duplicate field `target`"},
      // Unknown keys are ignored, whatever they hold.
      {"{" + base + R"(,"later":{"x":[1,{"y":null}]}})",
       with_all_null(R"({"kind":"select","request":0,"revision":4})")},
      {"[1]", "invalid length 1, expected struct Operation with 14 elements"},
      {"\"select\"", "invalid type: string \"select\", expected struct Operation"},
      // Details: an object (other keys ignored), an array of three strings, or null.
      {"{" + base + R"(,"details":{"name":"N","description":"D","glyph":"★","x":1}})",
       with_all_null(R"({"kind":"select","request":0,"revision":4,"details":{"description":"D","glyph":"★","name":"N"}})")},
      {"{" + base + R"(,"details":["N","D","G"]})",
       with_all_null(R"({"kind":"select","request":0,"revision":4,"details":{"description":"D","glyph":"G","name":"N"}})")},
      {"{" + base + R"(,"details":{"name":"N","description":"D"}})", "missing field `glyph`"},
      {"{" + base + R"(,"details":{"name":"N","description":"D","glyph":{"icon":"i","text":"t"}}})",
       "invalid type: map, expected a string"},
      {"{" + base + R"(,"details":["N","D"]})",
       "invalid length 2, expected struct PresetDetailsChange with 3 elements"},
      {"{" + base + R"(,"details":5})", "invalid type: integer `5`, expected struct PresetDetailsChange"},
      // Actions: "kind" anywhere, the array form, the three kinds only.
      {"{" + base + R"(,"action":{"target":"m.1","kind":"macro"}})",
       with_all_null(R"({"kind":"select","request":0,"revision":4,"action":{"kind":"macro","target":"m.1"}})")},
      {"{" + base + R"(,"action":["description","T","body"]})",
       with_all_null(R"({"kind":"select","request":0,"revision":4,"action":{"kind":"description","text":"body","title":"T"}})")},
      {"{" + base + R"(,"action":{"kind":"Preset","target":"P"}})",
       "unknown variant `Preset`, expected one of `preset`, `macro`, `description`"},
      {"{" + base + R"(,"action":{"kind":"macro"}})", "missing field `target`"},
      {"{" + base + R"(,"action":{"kind":"description","title":"T"}})", "missing field `text`"},
      {"{" + base + R"(,"action":"macro"})",
       "invalid type: string \"macro\", expected internally tagged enum KeyAction"},
  };
  // The input is printed on a mismatch, since the loop's line alone would not tell which row
  // failed.
  for (const auto& c : cases)
    EXPECT_EQ(outcome(c.text), c.expected) << c.text;
}

TEST(OperationReader, ReadsTheFourteenValueArrayInFieldOrder) {
  // Neighbouring fields of the same type get different values, such as 1, 2, 3, 4 for col, row,
  // cols and rows, so a reader that swapped two of them would be caught.
  auto read = read_operation_text(
      R"(["update_key",3,9,"k1",1,2,3,4,"KEY","action","v","data:image/png;base64,AA==",
          ["N","D","G"],{"kind":"preset","target":"Q"}])");
  ASSERT_TRUE(read) << read.error().text;
  Operation expected{"update_key", 3, 9, "k1", 1, 2, 3, 4, "KEY", "action", "v",
                     "data:image/png;base64,AA==", PresetDetailsChange{"N", "D", "G"},
                     KeyAction{KeyAction::Preset{"Q"}}};
  EXPECT_EQ(*read, expected);

  auto nulls = read_operation_text(
      R"(["undo",1,2,null,null,null,null,null,null,null,null,null,null,null])");
  ASSERT_TRUE(nulls) << nulls.error().text;
  // The eleven fields not named here stay absent, which is what the eleven nulls must read as.
  EXPECT_EQ(*nulls, (Operation{"undo", 1, 2}));
  // The null in third place is the revision. Being in an array does not make a required field
  // optional.
  EXPECT_FALSE(read_operation_text(R"(["undo",1,null,null,null,null,null,null,null,null,null,null,null,null])"));
  // One value too many is refused even when it is null, and the complaint gives the length found,
  // 15.
  EXPECT_EQ(read_operation_text(R"(["undo",1,2,null,null,null,null,null,null,null,null,null,null,null,null])")
                .error().text,
            "invalid length 15, expected struct Operation with 14 elements");
}

TEST(OperationMessage, HasAllFourteenFieldsWithTheActionInItsWindowForm) {
  Operation op{"add", 5, 7};
  op.widget_type = "KEY";
  // Zero is a real column: it must be written as 0, while the unset row becomes null.
  op.col = 0;
  // The struct takes the title first and the text second.
  op.action = KeyAction{KeyAction::Description{"T", "X"}};
  Json object = operation_json(op);
  // Must come before the lookups: indexing a missing key adds it as null, so the null checks below
  // would pass even for a field that was never written.
  EXPECT_EQ(object.size(), 14u);
  EXPECT_EQ(object["action"], Json::parse(R"({"kind":"description","text":"X","title":"T"})"));
  EXPECT_EQ(object["col"], 0);
  EXPECT_EQ(object["row"], nullptr);
  EXPECT_EQ(object["details"], nullptr);
  EXPECT_EQ(object["widget_type"], "KEY");
}

}  // namespace
}  // namespace ov::preset_mirror
