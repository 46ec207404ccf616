/*
 * Checks ParseJson, a wrapper around RapidJSON that limits nesting depth and reports failures as
 * text with a byte offset. Inputs go through it with default options, with a chosen depth limit or
 * byte-order-mark mode, and with extra RapidJSON flags given as template arguments. The tests
 * compare both the verdict and the exact error wording, so a change of message breaks them.
 */
#include "shared/json/json_parse.h"

#include <gtest/gtest.h>

#include <limits>

#include "tests/support/hostile_json.h"

namespace vantorell::json {
namespace {

// Empty arrays inside each other: Nested(2) is "[[]]". The opening bracket of level n sits at
// offset n - 1.
std::string Nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonParse, RefusesHostileNestingAndKeepsTheDocument) {
  for (const auto& c : testsupport::HostileJsonCases()) {
    rapidjson::Document doc;
    // Fills the document first, so that the checks after the refused parse can tell an untouched
    // document from one that was cleared or half replaced.
    ASSERT_TRUE(ParseJson(doc, R"({"kept":true})"));
    const ParseOutcome out = ParseJson(doc, c.text);
    EXPECT_FALSE(out) << c.name;
    EXPECT_TRUE(out.too_deep) << c.name;
    // rfind with position 0 can match only at the start, so this is a prefix test. The offset that
    // follows differs from case to case and is left open.
    EXPECT_EQ(out.error.rfind("JSON nested deeper than 512 levels at offset ", 0), 0u) << out.error;
    ASSERT_TRUE(doc.IsObject()) << c.name;
    EXPECT_TRUE(doc["kept"].IsTrue()) << c.name;
  }
}

TEST(JsonParse, DepthLimitAndErrors) {
  struct Case {
    std::string text;
    ParseOptions options;
    bool ok;
    std::string error;
  };
  // The three bytes of the UTF-8 mark count towards reported offsets: after one mark, "{" is at
  // offset 3 and the missing member name is reported at 4.
  const std::string bom = "\xEF\xBB\xBF";
  const Case cases[] = {
      {Nested(512), {}, true, ""},
      {Nested(513), {}, false, "JSON nested deeper than 512 levels at offset 512"},
      {"[[{\"a\":1}]]", {.max_depth = 2}, false, "JSON nested deeper than 2 levels at offset 2"},
      {"[[1]]", {.max_depth = 2}, true, ""},
      {" {} ", {}, true, ""},
      {"{} x", {}, false, "JSON parse error at offset 3: The document root must not be followed by other values."},
      {"", {}, false, "JSON parse error at offset 0: The document is empty."},
      {"{\"a\":", {}, false, "JSON parse error at offset 5: Invalid value."},
      // Byte-order marks: dropped as rapidjson::Document::Parse does, skipped
      // once more first for control requests, or kept as text.
      {bom + "{}", {}, true, ""},
      {bom + "{", {}, false, "JSON parse error at offset 4: Missing a name for object member."},
      {bom + bom + "{}", {}, false, "JSON parse error at offset 3: Invalid value."},
      {bom + bom + "{}", {.byte_order_mark = ByteOrderMark::kSkippedFirst}, true, ""},
      {bom + "{", {.byte_order_mark = ByteOrderMark::kSkippedFirst}, false,
       "JSON parse error at offset 4: Missing a name for object member."},
      {bom + "{}", {.byte_order_mark = ByteOrderMark::kKept}, false, "JSON parse error at offset 0: Invalid value."},
  };
  // A depth error points at the bracket that goes one level too far: in Nested(513) that is the
  // 513th, at offset 512. Objects count as levels like arrays, so "[[{" with a limit of 2 fails at
  // offset 2. Failure messages show 40 characters at most, as the nested texts run to over a
  // thousand.
  for (const auto& c : cases) {
    rapidjson::Document doc;
    const ParseOutcome out = ParseJson(doc, c.text, c.options);
    EXPECT_EQ(out.ok, c.ok) << c.text.substr(0, 40);
    EXPECT_EQ(out.error, c.error) << c.text.substr(0, 40);
  }
}

TEST(JsonParse, ExtraFlagsApply) {
  rapidjson::Document doc;
  EXPECT_FALSE(ParseJson(doc, "[1,]"));
  EXPECT_TRUE(ParseJson<rapidjson::kParseTrailingCommasFlag>(doc, "[1,]"));
  EXPECT_FALSE(ParseJson<rapidjson::kParseValidateEncodingFlag>(doc, "\"\xFF\""));
  ASSERT_TRUE(ParseJson<rapidjson::kParseFullPrecisionFlag>(doc, "{\"n\":12345678901234567890,\"s\":\"x\"}"));
  // 12345678901234567890 is above the largest int64_t, 9223372036854775807, but below 2^64, so it
  // must arrive as an unsigned integer and not be rounded to a double.
  EXPECT_TRUE(doc["n"].IsUint64());
  EXPECT_EQ(std::string(doc["s"].GetString()), "x");
}

// A document deeper than any stack, once built, is freed without walking
// its values (the pool allocator's destructor). The sanitizer build would
// report a stack overflow here if this RapidJSON's destructor recursed.
TEST(JsonParse, DeepDocumentIsFreedWithoutRecursion) {
  auto doc = std::make_unique<rapidjson::Document>();
  ParseOptions unlimited;
  // Lifts the depth limit, as the default of 512 would refuse this input and leave no deep
  // document to free.
  unlimited.max_depth = std::numeric_limits<size_t>::max();
  ASSERT_TRUE(ParseJson(*doc, testsupport::DeepObjects(), unlimited));
  EXPECT_TRUE(doc->IsObject());
  doc.reset();
}

}  // namespace
}  // namespace vantorell::json
