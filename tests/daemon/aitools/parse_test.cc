/*
 * Exercises the readers that turn JSON, TOML and property lists into one kind of document tree,
 * and the accessors that walk it. Refused input gives a null pointer rather than a partial tree,
 * so tests check the pointer before they use Root and Member. Property lists come as XML text or
 * from BplistBuilder, whose Reserve hands out an object id before the content exists; that is what
 * makes forward references and cycles possible. Several cases sit exactly on a limit and one step
 * past it, so changing a limit means changing both.
 */
#include <gtest/gtest.h>

#include "bplist_builder.h"
#include "daemon/aitools/doc_tree.h"
#include "platform/plist/property_list.h"

namespace vantorell::aitools {
namespace {

using aitools_test::BplistBuilder;

// The lenient dialect adds comments and trailing commas and nothing else tested here: a root that
// is not an object, a NUL byte, invalid UTF-8, a second document and empty text fail in both. The
// NUL case passes its length, 10, because a plain C string would end at the NUL.
TEST(Parse, JsonDialects) {
  struct Case {
    std::string text;
    bool strict, lenient;
  } cases[] = {
      {R"({"a":1})", true, true},
      {"{\"a\":1 // c\n}", false, true},
      {"{/* c */\"a\":[1,2,]}", false, true},
      {R"({"a":[1,2,],})", false, true},
      {"[1]", false, false},
      {std::string("{\"a\":\"x\0\"}", 10), false, false},
      {"{\"a\":\"\xff\"}", false, false},
      {R"({"a":1} {"b":2})", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseJsonObject(c.text, JsonDialect::strict) != nullptr, c.strict) << c.text;
    EXPECT_EQ(ParseJsonObject(c.text, JsonDialect::lenient) != nullptr, c.lenient) << c.text;
  }
}

// A parser using one call frame per bracket could run out of stack here. JSON has no nesting limit
// at this depth, unlike property lists, so the document must be accepted.
TEST(Parse, DeepJsonDoesNotOverflowTheStack) {
  std::string deep = "{\"a\":" + std::string(200000, '[') + std::string(200000, ']') + "}";
  EXPECT_NE(ParseJsonObject(deep, JsonDialect::strict), nullptr);
}

// The limit counts dots, not key parts: 64 dots make 65 parts and still pass.
TEST(Parse, TomlDotLimitAndValueMapping) {
  auto dotted = [](int dots) {
    std::string key = "a";
    for (int i = 0; i < dots; ++i) key += ".a";
    return key + " = 1\n";
  };
  EXPECT_EQ(ParseTomlObject(dotted(65)), nullptr);
  EXPECT_NE(ParseTomlObject(dotted(64)), nullptr);

  // A date has no JSON counterpart and becomes null instead of failing the document. Table t is
  // written as z, y but comes out with y first.
  DocPtr d = ParseTomlObject(
      "when = 1979-05-27T07:32:00Z\nn = 7\nf = 0.5\nb = true\nmixed = [1, \"x\", [2]]\n[t]\nz = 1\ny = 2\n");
  ASSERT_NE(d, nullptr);
  const JsonValue* root = Root(d);
  EXPECT_TRUE(Member(root, "when")->IsNull());
  EXPECT_EQ(Member(root, "n")->GetInt64(), 7);
  EXPECT_EQ(Member(root, "f")->GetDouble(), 0.5);
  EXPECT_TRUE(Member(root, "b")->GetBool());
  EXPECT_EQ(Member(root, "mixed")->Size(), 3u);
  EXPECT_EQ((*Member(root, "mixed"))[2][0].GetInt64(), 2);
  EXPECT_EQ(std::string(Member(root, "t")->MemberBegin()->name.GetString()), "y");  // ascending keys
  EXPECT_EQ(ParseTomlObject("a = = 1"), nullptr);
  EXPECT_EQ(ParseTomlObject("a = 1\n[=\n"), nullptr);  // trips an internal check of the reader
  // A non-ASCII character where the reader tests for whitespace.
  EXPECT_EQ(ParseTomlObject("a = 1 \xc3\xa9\n"), nullptr);
  // The same character that is refused outside a string is valid inside one.
  DocPtr text = ParseTomlObject("a = \"caf\xc3\xa9\"\n");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(StringAt(Root(text), {"a"}).value_or(""), "caf\xc3\xa9");
}

// The last of two equal keys wins. StringsAt skips the number in the list and gives an empty
// result for a value that is no list, BoolAt does not convert the text "true", and an empty path
// returns the starting node.
TEST(Parse, Accessors) {
  DocPtr d = ParseJsonObject(R"({"a":1,"a":2,"l":["x",1,"y"],"s":"true","o":{"p":{"q":"v"}}})", JsonDialect::strict);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(Member(Root(d), "a")->GetInt(), 2);
  EXPECT_EQ(StringsAt(Root(d), {"l"}), (std::vector<std::string>{"x", "y"}));
  EXPECT_FALSE(BoolAt(Root(d), {"s"}).has_value());
  EXPECT_EQ(StringAt(Root(d), {"o", "p", "q"}).value_or(""), "v");
  EXPECT_EQ(MemberPath(Root(d), {}), Root(d));
  EXPECT_EQ(MemberPath(Root(d), {"o", "missing"}), nullptr);
  EXPECT_TRUE(StringsAt(Root(d), {"s"}).empty());
}

std::string XmlPlist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>";
}

// The innermost dict is empty and the others hold only the next one, so the count passed in equals
// the nesting depth, root included.
std::string NestedXml(int dicts) {
  std::string s;
  for (int i = 0; i < dicts; ++i) s += i + 1 < dicts ? "<dict><key>k</key>" : "<dict>";
  for (int i = 0; i < dicts; ++i) s += "</dict>";
  return XmlPlist(s);
}

// The value of big is 2^64 - 1, which does not fit a signed 64-bit integer, so it becomes null
// rather than a wrapped or rounded number.
TEST(Parse, PlistXmlMappingAndDepth) {
  DocPtr d = PlistToJson(XmlPlist(
      "<dict><key>s</key><string>x</string><key>n</key><integer>42</integer>"
      "<key>big</key><integer>18446744073709551615</integer><key>r</key><real>1.5</real>"
      "<key>t</key><true/><key>d</key><date>2020-01-01T00:00:00Z</date><key>a</key><array><string>y</string></array>"
      "</dict>"));
  ASSERT_NE(d, nullptr);
  const JsonValue* r = Root(d);
  EXPECT_EQ(StringAt(r, {"s"}).value_or(""), "x");
  EXPECT_EQ(Member(r, "n")->GetInt64(), 42);
  EXPECT_TRUE(Member(r, "big")->IsNull());
  EXPECT_EQ(Member(r, "r")->GetDouble(), 1.5);
  EXPECT_TRUE(Member(r, "t")->GetBool());
  EXPECT_TRUE(Member(r, "d")->IsNull());
  EXPECT_EQ(StringsAt(r, {"a"}).size(), 1u);

  EXPECT_NE(PlistToJson(NestedXml(32)), nullptr);
  EXPECT_EQ(PlistToJson(NestedXml(33)), nullptr);
  EXPECT_EQ(PlistToJson(XmlPlist("<array><string>x</string></array>")), nullptr);
  EXPECT_EQ(PlistToJson("not a plist"), nullptr);
}

// All ids are reserved before any dict is filled, because each dict refers to the one after it.
// The key string is a single object shared by all.
std::string NestedBinary(int dicts) {
  BplistBuilder b;
  size_t key = b.String("k");
  std::vector<size_t> ids;
  for (int i = 0; i < dicts; ++i) ids.push_back(b.Reserve());
  for (int i = 0; i < dicts; ++i) {
    if (i + 1 < dicts)
      b.SetDict(ids[i], {key}, {ids[i + 1]});
    else
      b.SetDict(ids[i], {}, {});
  }
  return b.Build(ids[0]);
}

TEST(Parse, PlistBinaryMappingDepthAndStrings) {
  BplistBuilder b;
  size_t root = b.Reserve();
  size_t k1 = b.String("n"), v1 = b.Int(42), k2 = b.String("big"), v2 = b.BigUnsigned(~0ull);
  size_t k3 = b.String("when"), v3 = b.Date(), k4 = b.String("ok"), v4 = b.Bool(true);
  b.SetDict(root, {k1, k2, k3, k4}, {v1, v2, v3, v4});
  DocPtr d = PlistToJson(b.Build(root));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(Member(Root(d), "n")->GetInt64(), 42);
  EXPECT_TRUE(Member(Root(d), "big")->IsNull());
  EXPECT_TRUE(Member(Root(d), "when")->IsNull());
  EXPECT_TRUE(Member(Root(d), "ok")->GetBool());

  EXPECT_NE(PlistToJson(NestedBinary(32)), nullptr);
  EXPECT_EQ(PlistToJson(NestedBinary(33)), nullptr);

  // The string holds a NUL in the middle, hence the explicit length 3. One such value refuses the
  // whole document, as in JSON.
  BplistBuilder n;
  size_t nroot = n.Reserve();
  size_t nk = n.String("k"), nv = n.String(std::string("a\0b", 3));
  n.SetDict(nroot, {nk}, {nv});
  EXPECT_EQ(PlistToJson(n.Build(nroot)), nullptr);
}

TEST(Parse, SharedReferencesCannotExpandABinaryPlist) {
  // Each level is an array holding the next level 14 times: 14^12 values
  // from a few hundred bytes. The work counter refuses it before libplist
  // builds anything.
  BplistBuilder b;
  size_t root = b.Reserve();
  std::vector<size_t> levels;
  for (int i = 0; i < 12; ++i) levels.push_back(b.Reserve());
  size_t leaf = b.String("x");
  // Levels 0 to 10 point at the next level and level 11 at the leaf. Together with the root dict
  // that is 13 levels, well below the depth limit, so only the amount of work can refuse it.
  for (int i = 0; i < 12; ++i) b.SetArray(levels[i], std::vector<size_t>(14, i + 1 < 12 ? levels[i + 1] : leaf));
  size_t key = b.String("k");
  b.SetDict(root, {key}, {levels[0]});
  std::string bytes = b.Build(root);
  // The allowance is 65536 plus 16 for each byte of input. Five levels already stand for 14^5 =
  // 537824 values, far above what a few hundred bytes earn.
  mac::PlistLimits limits{32, static_cast<int64_t>(bytes.size()) * 16 + 65536};
  EXPECT_FALSE(mac::BinaryPlistWithinLimits(bytes, limits));
  EXPECT_EQ(PlistToJson(bytes), nullptr);

  // A cycle nests without end and is refused by depth.
  BplistBuilder c;
  size_t croot = c.Reserve();
  size_t ckey = c.String("k");
  c.SetDict(croot, {ckey}, {croot});
  EXPECT_EQ(PlistToJson(c.Build(croot)), nullptr);
}

// The estimate has to include string contents, not just the nodes: both trees have one member, and
// only the text differs in size.
TEST(Parse, TreeBytesGrowsWithTheDocument) {
  DocPtr small = ParseJsonObject(R"({"a":1})", JsonDialect::strict);
  DocPtr big = ParseJsonObject("{\"a\":\"" + std::string(100000, 'x') + "\"}", JsonDialect::strict);
  EXPECT_LT(TreeBytes(*small), TreeBytes(*big));
  EXPECT_GE(TreeBytes(*big), 100000u);
}

}  // namespace
}  // namespace vantorell::aitools
