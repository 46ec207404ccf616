/*
 * Checks the path matchers, the duplicate key check and the SHA-256 helper against fixed answers.
 * The matchers differ on slashes: a segment glob treats them as boundaries, a wildcard as ordinary
 * characters. The JSON check gives its reason through a string it leaves alone on success.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/core/base/utilities.h"

namespace vantorell {
namespace {

struct GlobCase {
  const char* pattern;
  const char* path;
  bool matches;
};

TEST(SegGlob, MatchTable) {
  const GlobCase cases[] = {
      {"/a/*/c", "/a/b/c", true},      {"/a/*/c", "/a/b/x/c", false},
      {"/a/*", "/a/", true},           {"/a/*", "/a/b/c", false},
      {"*.txt", "a.txt", true},        {"*.txt", "d/a.txt", false},
      {"/a/**", "/a/", true},          {"/a/**", "/a/b/c", true},
      {"/a/**", "/a", false},          {"/a/**/c", "/a/c", true},
      {"/a/**/c", "/a/b/x/c", true},   {"/a/**/c", "/a/bc", false},
      {"/a/x**", "/a/x/y", true},      {"/a/x**", "/a/y", false},
      {"/a/**/", "/a/", true},         {"/a/**/", "/a/x/", true},
      {"/a/**/", "/a/x", false},       {"/a/?", "/a/b", true},
      {"/a/?", "/a//", false},         {"/a/b", "/a/b", true},
      {"/a/b", "/a/B", false},         {"/a/\\*", "/a/\\x", true},
      {"/a/\\*", "/a/x", false},       {"/a/***/b", "/a/x/y/b", true},
      {"**/x", "x", false},            {"**/x", "a/x", true},
      {"", "", true},                  {"", "a", false},
      {"/a/*.log", "/a/b.c.log", true}, {"/a/**/*.log", "/a/b/c/d.log", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SegGlobMatch(CompileSegGlob(c.pattern), c.path), c.matches)
        << "pattern " << c.pattern << " path " << c.path;
  }
}

TEST(SegGlob, DoubleStarBetweenSlashesCompilesToSegmentStart) {
  using K = SegGlobPattern::Kind;
  auto tokens = CompileSegGlob("/a/**/b").tokens();
  std::vector<SegGlobPattern::Token> want = {{K::kLit, '/'}, {K::kLit, 'a'}, {K::kLit, '/'},
                                             {K::kDStar, 0}, {K::kSegStart, 0}, {K::kLit, 'b'}};
  EXPECT_EQ(tokens, want);
  EXPECT_EQ(CompileSegGlob("/a/***/b").tokens(), want);
}

TEST(WildcardMatchI, Table) {
  EXPECT_TRUE(WildcardMatchI("a*c", "ab/xc"));
  EXPECT_TRUE(WildcardMatchI("?", "/"));
  EXPECT_TRUE(WildcardMatchI("abc*", "abc"));
  EXPECT_TRUE(WildcardMatchI("*", ""));
  EXPECT_FALSE(WildcardMatchI("a?c", "ac"));
  // Letter case counts here, whatever the function's name suggests.
  EXPECT_FALSE(WildcardMatchI("abc", "ABC"));
  EXPECT_TRUE(WildcardMatchI("*a*b*", "xxaxxbxx"));
  EXPECT_FALSE(WildcardMatchI(nullptr, "a"));
  EXPECT_FALSE(WildcardMatchI("a", nullptr));
}

TEST(JsonHasNoDuplicateKeys, Cases) {
  std::string err;
  EXPECT_FALSE(JsonHasNoDuplicateKeys(R"({"a":1,"a":2})", err));
  EXPECT_EQ(err, "duplicate key 'a'");
  err.clear();
  EXPECT_TRUE(JsonHasNoDuplicateKeys(R"({"a":{"a":1}})", err));
  EXPECT_TRUE(JsonHasNoDuplicateKeys(R"([{"a":1},{"a":2}])", err));
  EXPECT_TRUE(err.empty());
  EXPECT_FALSE(JsonHasNoDuplicateKeys(R"({"a":1,"\u0061":2})", err));
  EXPECT_EQ(err, "duplicate key 'a'");
  EXPECT_FALSE(JsonHasNoDuplicateKeys("", err));
  EXPECT_EQ(err, "JSON parse error: The document is empty.");
  // The explicit length 8 keeps the NUL after the 7 bytes of JSON; built from the bare literal,
  // the string would end before it.
  EXPECT_FALSE(JsonHasNoDuplicateKeys(std::string("{\"a\":1}\0", 8), err));
  EXPECT_EQ(err, "JSON contains a NUL byte");
  EXPECT_FALSE(JsonHasNoDuplicateKeys("{\"a\":1} x", err));
  EXPECT_EQ(err.rfind("JSON parse error: ", 0), 0u);
}

TEST(Sha256Hex, KnownDigests) {
  // Empty input has a digest too, and the hex is lowercase.
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace vantorell
