#include "shared/json/json_text.h"

#include <gtest/gtest.h>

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
  for (const auto& c : cases) {
    EXPECT_EQ(Quote(c.in), c.out) << c.in;
    EXPECT_TRUE(IsValidUtf8(Quote(c.in)));
    EXPECT_TRUE(IsValidJson(Quote(c.in)));
  }
}

TEST(JsonText, WriterBuildsCompactDocuments) {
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
  EXPECT_FALSE(IsValidJson("\"\xFF\""));
  EXPECT_EQ(SanitizeUtf8("ok\xFF"), "ok\xEF\xBF\xBD");
}

}  // namespace
}  // namespace vantorell::json
