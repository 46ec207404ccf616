// The preferences file: where it lives, typed values, atomic 0600 writes,
// and an unreadable file that is set aside rather than overwritten.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <fstream>
#include <sstream>

#include "VantorellMenu/Preferences/PreferencesStore.h"
#include "support/FakeDaemon.h"
#include "tests/support/scoped_env.h"

namespace vantorell::menu {
namespace {

using testing::TempDir;

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void Spit(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

using testsupport::ScopedEnv;

TEST(PreferencesStoreTest, LivesUnderHomeResolvedUnderTheRoot) {
  ScopedEnv root("VANTORELL_ROOT", "/tmp/root");
  ScopedEnv home("HOME", "/Users/ana/");
  EXPECT_EQ(PreferencesStore::defaultPath(),
            "/tmp/root/Users/ana/Library/Preferences/com.brantova.orvane.menu.json");
}

TEST(PreferencesStoreTest, TypedValuesSurviveAndOtherKeysAreKept) {
  TempDir dir;
  const std::string path = dir.path() + "/Library/Preferences/com.brantova.orvane.menu.json";
  {
    PreferencesStore prefs(path);
    EXPECT_FALSE(prefs.lastSeenDenyId());
    ASSERT_TRUE(prefs.setLastSeenDenyId(125));
    ASSERT_TRUE(prefs.setBoolean("flag", true));
    ASSERT_TRUE(prefs.setText("name", "caf\u00e9"));
  }
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir.path() + "/Library/Preferences").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  PreferencesStore again(path);
  EXPECT_EQ(again.lastSeenDenyId(), 125);
  EXPECT_EQ(again.boolean("flag"), true);
  EXPECT_EQ(again.text("name"), "caf\u00e9");
  // Of another type: no value, so the caller's default applies.
  EXPECT_FALSE(again.integer("flag"));
  EXPECT_FALSE(again.boolean("name"));

  // A key this build does not know, of any type, survives a write.
  Spit(path, R"({"DismissedBannerIDs":["a","b"],"widths":{"x":1.5},"com.brantova.orvane.menu.prefs.lastSeenDenyId":"7"})");
  PreferencesStore mixed(path);
  EXPECT_FALSE(mixed.lastSeenDenyId());  // text, not an integer
  ASSERT_TRUE(mixed.setLastSeenDenyId(9));
  std::string text = Slurp(path);
  EXPECT_NE(text.find(R"("DismissedBannerIDs":["a","b"])"), std::string::npos);
  EXPECT_NE(text.find(R"("widths":{"x":1.5})"), std::string::npos);
  EXPECT_NE(text.find(R"("com.brantova.orvane.menu.prefs.lastSeenDenyId":9)"), std::string::npos);
}

// An integer preference takes a stored number that equals an integer exactly,
// however it was written; anything else reads as absent (the default).
TEST(PreferencesStoreTest, AnIntegerIsANumberThatEqualsOneExactly) {
  const struct {
    const char* stored;
    std::optional<int64_t> read;
  } cases[] = {
      {"15", 15},
      {"15.0", 15},
      {"-3.0", -3},
      {"1e3", 1000},
      {"-9223372036854775808", INT64_MIN},
      {"15.5", std::nullopt},
      {"9223372036854775808", std::nullopt},  // one past the largest
      {"1e19", std::nullopt},
      {"\"15\"", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
  };
  TempDir dir;
  const std::string path = dir.path() + "/prefs.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    Spit(path, std::string(R"({"com.brantova.orvane.menu.prefs.bgMaxSession":)") + c.stored + "}");
    PreferencesStore prefs(path);
    EXPECT_EQ(prefs.integer(PreferencesStore::key("bgMaxSession")), c.read);
  }
}

TEST(PreferencesStoreTest, UnreadableFileIsSetAsideNotLost) {
  TempDir dir;
  const std::string path = dir.path() + "/prefs.json";
  Spit(path, "{ not json");
  PreferencesStore prefs(path);
  EXPECT_FALSE(prefs.lastSeenDenyId());
  ASSERT_TRUE(prefs.setLastSeenDenyId(3));
  EXPECT_EQ(Slurp(path + ".unreadable"), "{ not json");
  EXPECT_EQ(PreferencesStore(path).lastSeenDenyId(), 3);
}

// Each unreadable file is kept under a name of its own (a second one never
// replaces the first), and the store says what it could not read and where
// it kept it.
TEST(PreferencesStoreTest, EachUnreadableFileIsKeptAndSaidWhereItWent) {
  TempDir dir;
  const std::string path = dir.path() + "/prefs.json";
  const std::string bad[] = {"{ not json", "[\"also\", \"not an object\"]"};
  for (int i = 0; i < 2; ++i) {
    Spit(path, bad[i]);
    PreferencesStore prefs(path);
    ASSERT_TRUE(prefs.unreadableFile());
    EXPECT_EQ(prefs.unreadableFile()->reason, "not a JSON object");
    EXPECT_EQ(prefs.unreadableFile()->keptAs, "");
    EXPECT_FALSE(prefs.chosenEventRetentionDays());
    EXPECT_EQ(prefs.eventRetentionDays(), 30);
    ASSERT_TRUE(prefs.setLastSeenDenyId(i));
    const std::string kept = path + (i == 0 ? ".unreadable" : ".unreadable-2");
    EXPECT_EQ(prefs.unreadableFile()->keptAs, kept);
    // Written once more: nothing further is moved.
    ASSERT_TRUE(prefs.setLastSeenDenyId(i + 10));
    EXPECT_EQ(prefs.unreadableFile()->keptAs, kept);
  }
  EXPECT_EQ(Slurp(path + ".unreadable"), bad[0]);
  EXPECT_EQ(Slurp(path + ".unreadable-2"), bad[1]);
  PreferencesStore readable(path);
  EXPECT_FALSE(readable.unreadableFile());
  EXPECT_EQ(readable.lastSeenDenyId(), 11);
}

// A FIFO at the preferences file would hold a blocking open (and the launch)
// until a reader came: it is read as unusable at once, set aside like any
// unreadable file, and the value lands in a fresh file.
TEST(PreferencesStoreTest, AFifoAtThePathNeitherHoldsTheLaunchNorIsWrittenInto) {
  TempDir dir;
  const std::string path = dir.path() + "/prefs.json";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  PreferencesStore prefs(path);
  EXPECT_FALSE(prefs.lastSeenDenyId());
  ASSERT_TRUE(prefs.setLastSeenDenyId(5));
  struct stat st {};
  ASSERT_EQ(::lstat((path + ".unreadable").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(PreferencesStore(path).lastSeenDenyId(), 5);
}

TEST(PreferencesStoreTest, UnwritablePlaceKeepsTheValueInMemory) {
  TempDir dir;
  const std::string notAFolder = dir.path() + "/file";
  Spit(notAFolder, "x");
  PreferencesStore prefs(notAFolder + "/prefs.json");
  EXPECT_FALSE(prefs.setLastSeenDenyId(5));
  EXPECT_EQ(prefs.lastSeenDenyId(), 5);
}

}  // namespace
}  // namespace vantorell::menu
