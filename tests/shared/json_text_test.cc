/*
 * Checks how JSON text is written and validated: string escaping with repair of broken UTF-8, the
 * JsonWriter built on chained calls, the validity checks, and the decoder for single code points.
 * Most tests are tables of input and exact expected bytes, so any change in output form shows up
 * as a failure. Invalid bytes appear in them on purpose, since what happens to those is the main
 * point.
 */
#include "shared/json/json_text.h"

#include <gtest/gtest.h>

#include "shared/json/utf8.h"

namespace vantorell::json {
namespace {

TEST(JsonText, QuoteEscapesAndRepairsUtf8) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain/path", "\"plain/path\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\tnl\n", "\"tab\\tnl\\n\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"\x01", "\"\\u0001\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"bad\xFFpath", "\"bad\xEF\xBF\xBDpath\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},          // overlong "/"
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate
      {"\xE2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},          // truncated
  };
  // Each byte that belongs to no valid sequence becomes its own U+FFFD (EF BF BD), so the three
  // bytes of a surrogate give three of them, not one. The case with a NUL passes its length of 5,
  // because a plain literal would end at the NUL. Whatever goes in, the quoted result must be
  // valid UTF-8 and valid JSON.
  for (const auto& c : cases) {
    EXPECT_EQ(Quote(c.in), c.out) << c.in;
    EXPECT_TRUE(IsValidUtf8(Quote(c.in)));
    EXPECT_TRUE(IsValidJson(Quote(c.in)));
  }
}

// The older reply and request forms kept by the escape style's settings.
TEST(JsonText, EscapeStylesKeepTheirByteForms) {
  // One byte for each choice a style makes: \b and \f for the short forms, 0x1f for the case of
  // hex digits and 0xFF for the repair. 0x7f and the valid two-byte C3 A9 pass unchanged in every
  // style.
  const std::string in("q\"\b\f\x01\x1f\x7f\xC3\xA9\xFF");
  struct Case {
    EscapeStyle style;
    std::string out;
  };
  const Case cases[] = {
      {{}, "q\\\"\\b\\f\\u0001\\u001F\x7f\xC3\xA9\xEF\xBF\xBD"},
      {{.upper_case_hex = false, .replace_invalid_utf8 = true},
       "q\\\"\\b\\f\\u0001\\u001f\x7f\xC3\xA9\xEF\xBF\xBD"},
      {{.upper_case_hex = false, .replace_invalid_utf8 = false},
       "q\\\"\\b\\f\\u0001\\u001f\x7f\xC3\xA9\xFF"},
      {{.upper_case_hex = false,
        .replace_invalid_utf8 = false,
        .short_backspace_formfeed = false},
       "q\\\"\\u0008\\u000c\\u0001\\u001f\x7f\xC3\xA9\xFF"},
  };
  for (const auto& c : cases) {
    std::string out;
    // Unlike Quote, this adds no surrounding quotes.
    AppendEscaped(out, in, c.style);
    EXPECT_EQ(out, c.out);
  }
}

TEST(JsonText, WriterBuildsCompactDocuments) {
  // The writer places commas and colons itself. RawJsonOr inserts its first text as it is when
  // that is valid JSON and the second otherwise: "[1,2]" is kept, while the cut "[1," becomes
  // "[]", so one bad fragment cannot spoil the whole document.
  JsonWriter w;
  w.BeginObject()
      .Key("a").Int(-1)
      .Key("b").BeginArray().Uint(4294967295u).Bool(true).Null().EndArray()
      .Key("c").BeginObject().EndObject()
      .Key("d").Double(1.5)
      .Key("e").RawJsonOr("[1,2]", "[]")
      .Key("f").RawJsonOr("[1,", "[]")
      .Key("g").String("x\xFF")
      .EndObject();
  EXPECT_EQ(w.str(), "{\"a\":-1,\"b\":[4294967295,true,null],\"c\":{},\"d\":1.5,\"e\":[1,2],\"f\":[],\"g\":\"x\xEF\xBF\xBD\"}");
  EXPECT_TRUE(IsValidJson(w.str()));
}

TEST(JsonText, ValidityChecks) {
  EXPECT_TRUE(IsValidJson("{}"));
  EXPECT_FALSE(IsValidJson(""));
  EXPECT_FALSE(IsValidJson("{} x"));
  // Well-formed as JSON syntax, but refused because the string holds a byte that is not UTF-8.
  EXPECT_FALSE(IsValidJson("\"\xFF\""));
  EXPECT_EQ(SanitizeUtf8("ok\xFF"), "ok\xEF\xBF\xBD");
}

// The decoder behind every UTF-8 check: lengths and code points at an offset,
// and 0 for each kind of malformed sequence.
TEST(Utf8, DecodesOneCodePointAtAnOffset) {
  struct Case {
    std::string text;
    size_t at;
    size_t length;
    uint32_t code_point;
  };
  const Case cases[] = {
      {"a", 0, 1, 'a'},
      {"x\xC3\xA9", 1, 2, 0xE9},
      {"\xE2\x82\xAC", 0, 3, 0x20AC},
      {"\xF0\x9F\x98\x80", 0, 4, 0x1F600},
      {"\xF4\x8F\xBF\xBF", 0, 4, 0x10FFFF},
      {"\xEF\xBF\xBD", 0, 3, 0xFFFD},
      {"\x80", 0, 0, 0},              // stray continuation byte
      {"\xFF", 0, 0, 0},              // never a lead byte
      {"\xC3", 0, 0, 0},              // truncated at the end
      {"\xC3x", 0, 0, 0},             // continuation missing
      {"\xC0\xAF", 0, 0, 0},          // overlong "/"
      {"\xE0\x80\xAF", 0, 0, 0},      // overlong, three bytes
      {"\xED\xA0\x80", 0, 0, 0},      // surrogate
      {"\xF4\x90\x80\x80", 0, 0, 0},  // past U+10FFFF
  };
  for (const auto& c : cases) {
    uint32_t cp = 0;
    // The return value is the sequence length in bytes, and 0 means malformed. E2 82 AC, for
    // example, gives 3 and 0x2000 + 0x80 + 0x2C = 0x20AC. U+FFFD written out in the text is a
    // valid character with length 3, so it cannot be confused with a decoding error.
    EXPECT_EQ(DecodeUtf8(c.text, c.at, &cp), c.length) << c.text;
    // For malformed input nothing is expected of the code point; callers have to go by the length.
    if (c.length != 0) {
      EXPECT_EQ(cp, c.code_point) << c.text;
    }
  }
}

}  // namespace
}  // namespace vantorell::json
