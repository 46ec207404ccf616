#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "daemon/core/utilities.h"
#include "tests/support/files.h"

namespace vantorell {
namespace {

std::string TempDir() { return testsupport::MakeTempDir("/tmp/orvane_core_util"); }

using testsupport::ReadFileText;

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
  EXPECT_FALSE(WildcardMatchI("abc", "ABC"));
  EXPECT_TRUE(WildcardMatchI("*a*b*", "xxaxxbxx"));
  EXPECT_FALSE(WildcardMatchI(nullptr, "a"));
  EXPECT_FALSE(WildcardMatchI("a", nullptr));
}

TEST(Base64, StrictDecoding) {
  struct Case {
    std::string in;
    bool ok;
    std::string out;
  };
  const Case cases[] = {
      {"", true, ""},         {"QQ==", true, "A"},     {"QUI=", true, "AB"},
      {"QUJD", true, "ABC"},  {"QQ", false, ""},       {"QQ=", false, ""},
      {"QUJD=", false, ""},   {"QUI==", false, ""},    {"QU JD", true, "ABC"},
      {"QUJD\r\n", true, "ABC"}, {"QU\tJD", false, ""}, {"QQ==QQ==", false, ""},
      {"Q", false, ""},       {"QUJD\x80", false, ""},
  };
  for (const auto& c : cases) {
    std::string out = "junk";
    EXPECT_EQ(base64::Decode(c.in, out), c.ok) << "input '" << c.in << "'";
    if (c.ok) {
      EXPECT_EQ(out, c.out) << "input '" << c.in << "'";
    }
  }
}

TEST(Uuid, Version4LayoutAndBufferSize) {
  for (int i = 0; i < 20; ++i) {
    char buf[37];
    ASSERT_TRUE(GenerateUUID(buf, sizeof(buf)));
    std::string s = buf;
    ASSERT_EQ(s.size(), 36u);
    EXPECT_EQ(s[14], '4');
    EXPECT_NE(std::string("89ab").find(s[19]), std::string::npos) << s;
  }
  char small[36] = "x";
  EXPECT_FALSE(GenerateUUID(small, sizeof(small)));
  EXPECT_EQ(small[0], '\0');
  EXPECT_NE(GenerateUUIDString(), GenerateUUIDString());
}

TEST(FormatTimeUTC, EpochBufferAndYearLimits) {
  char buf[21];
  ASSERT_TRUE(FormatTimeUTC(0, buf, sizeof(buf)));
  EXPECT_STREQ(buf, "1970-01-01T00:00:00Z");
  char short_buf[20] = "x";
  EXPECT_FALSE(FormatTimeUTC(0, short_buf, sizeof(short_buf)));
  EXPECT_EQ(short_buf[0], '\0');
  EXPECT_FALSE(FormatTimeUTC(253402300800LL, buf, sizeof(buf)));  // 10000-01-01
  EXPECT_EQ(FormatTimeUTCString(1700000000), "2023-11-14T22:13:20Z");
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
  EXPECT_FALSE(JsonHasNoDuplicateKeys(std::string("{\"a\":1}\0", 8), err));
  EXPECT_EQ(err, "JSON contains a NUL byte");
  EXPECT_FALSE(JsonHasNoDuplicateKeys("{\"a\":1} x", err));
  EXPECT_EQ(err.rfind("JSON parse error: ", 0), 0u);
}

TEST(Sha256Hex, KnownDigests) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(AtomicWrite, ReplacesWholeWithMode0600AndLeavesNothingOnFailure) {
  std::string dir = TempDir();
  std::string path = dir + "/state.json";
  { std::ofstream(path) << "old contents that are longer"; }
  chmod(path.c_str(), 0644);
  ASSERT_TRUE(AtomicWrite(path, "new"));
  EXPECT_EQ(ReadFileText(path), "new");
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(access((path + ".tmp").c_str(), F_OK), 0);

  std::string missing = dir + "/no/such/file";
  EXPECT_FALSE(AtomicWrite(missing, "x"));
  EXPECT_NE(access((missing + ".tmp").c_str(), F_OK), 0);

  // A symbolic link planted at the temporary name is not followed.
  std::string victim = dir + "/victim";
  { std::ofstream(victim) << "keep"; }
  ASSERT_EQ(symlink(victim.c_str(), (dir + "/other.tmp").c_str()), 0);
  EXPECT_FALSE(AtomicWrite(dir + "/other", "evil"));
  EXPECT_EQ(ReadFileText(victim), "keep");
}

}  // namespace
}  // namespace vantorell
