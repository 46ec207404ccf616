// The UI kit's pure parts: file-name stamps, path split, relative times and
// the design tokens.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <cerrno>
#include <filesystem>

#include "VantorellMenu/Theme/DesignTokens.h"
#include "VantorellMenu/Utilities/DateStamps.h"
#include "VantorellMenu/Utilities/LinkTarget.h"
#include "VantorellMenu/Utilities/PathSplit.h"
#include "VantorellMenu/Utilities/RelativeTime.h"
#include "tests/support/files.h"

namespace vantorell::menu {
namespace {

// Runs the body with TZ set, then restores it.
class LocalZone {
 public:
  explicit LocalZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~LocalZone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST(DateStampsTest, LocalTimeFixedFormatNoColons) {
  LocalZone zone("UTC-1");  // one hour ahead of UTC
  // 2026-03-07T20:05:41Z is 21:05:41 local.
  std::time_t t = *ParseInternetDateTime("2026-03-07T20:05:41Z");
  EXPECT_EQ(BackupTimestamp(t), "2026-03-07T21-05-41");
  EXPECT_EQ(ExportDateStamp(t), "2026-03-07");
  // Just after local midnight is already the new local day.
  std::time_t midnight = *ParseInternetDateTime("2026-03-07T23:00:30Z");
  EXPECT_EQ(ExportDateStamp(midnight), "2026-03-08");
  EXPECT_EQ(BackupTimestamp(midnight), "2026-03-08T00-00-30");
}

TEST(PathSplitTest, SplitsAtLastSlash) {
  struct Case {
    const char* path;
    PathParts want;
  };
  const Case cases[] = {
      {"/usr/bin/git", {"/usr/bin/", "git"}}, {"/file", {"/", "file"}}, {"git", {"", "git"}},
      {"/tmp/", {"", "/tmp/"}},               {"/", {"", "/"}},         {"", {"", ""}},
      {"/caf\u00e9/r\u00e9sum\u00e9.txt", {"/caf\u00e9/", "r\u00e9sum\u00e9.txt"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitPath(c.path), c.want) << c.path;
}

// Links that lead nowhere an open reaches: a loop of two, and a relative
// path (no folder to read it from) resolve to nothing; ".." past the root
// stays at the root, as the system takes it.
TEST(LinkTargetTest, ALoopOrARelativePathLeadsNowhere) {
  testsupport::TempDir tmp;
  const std::filesystem::path dir = std::filesystem::canonical(tmp.path());
  std::filesystem::create_symlink(dir / "b", dir / "a");
  std::filesystem::create_symlink(dir / "a", dir / "b");
  EXPECT_FALSE(ResolveLinks((dir / "a").string()));
  EXPECT_FALSE(ResolveLinks((dir / "a/x").string()));
  EXPECT_FALSE(ResolveLinks("a/x"));
  EXPECT_EQ(ResolveLinks("/../x"), "/x");
  EXPECT_EQ(ResolveLinks((dir / "new/./y").string()), (dir / "new/y").string());
}

// A chain of links is followed as far as the system follows one: 40 links
// lead to the place an open reaches; one more, and an open through it fails
// (ELOOP), so it leads nowhere, as the system answers.
TEST(LinkTargetTest, AChainIsFollowedAsFarAsTheSystemFollowsOne) {
  testsupport::TempDir tmp;
  const std::filesystem::path dir = std::filesystem::canonical(tmp.path());
  std::filesystem::create_directory(dir / "real");
  auto chain = [&](const std::string& name, int links) {
    std::filesystem::path to = dir / "real";
    for (int i = 1; i <= links; ++i) {
      const std::filesystem::path link = dir / (name + std::to_string(i));
      std::filesystem::create_symlink(to, link);
      to = link;
    }
    return to;
  };
  const std::filesystem::path at = chain("at", 40), past = chain("past", 41);
  EXPECT_EQ(ResolveLinks((at / "new").string()), (dir / "real/new").string());
  std::error_code opened;
  EXPECT_TRUE(std::filesystem::exists(at, opened)) << opened.message();
  EXPECT_FALSE(ResolveLinks((past / "new").string()));
  EXPECT_FALSE(std::filesystem::exists(past, opened));
  EXPECT_EQ(opened.value(), ELOOP);
}

TEST(RelativeTimeTest, ParsesOnlyWholeSecondInternetDates) {
  EXPECT_EQ(ParseInternetDateTime("1970-01-01T00:00:00Z"), 0);
  EXPECT_EQ(ParseInternetDateTime("1970-01-01T01:00:00+01:00"), 0);
  EXPECT_EQ(ParseInternetDateTime("2024-02-29T12:00:00Z"), 1709208000);
  for (const char* bad : {"2026-03-07T09:05:41.123Z", "2026-03-07 09:05:41Z", "2026-03-07T09:05:41",
                          "2025-02-29T00:00:00Z", "2026-13-01T00:00:00Z", "2026-03-07T09:05:41+0100", "yesterday"}) {
    EXPECT_FALSE(ParseInternetDateTime(bad)) << bad;
  }
}

TEST(RelativeTimeTest, AbbreviatedUnitsAndNamedDays) {
  const int64_t now = *ParseInternetDateTime("2026-03-07T12:00:00Z");
  struct Case {
    const char* stamp;
    const char* want;
  };
  const Case cases[] = {
      {"2026-03-07T12:01:00Z", "now"},  // the future counts as now
      {"2026-03-07T12:00:00Z", "now"},
      {"2026-03-07T11:59:48Z", "12 sec. ago"},
      {"2026-03-07T11:55:00Z", "5 min. ago"},
      {"2026-03-07T09:00:00Z", "3 hr. ago"},
      {"2026-03-06T10:00:00Z", "yesterday"},
      {"2026-03-03T12:00:00Z", "4 days ago"},
      {"2026-02-21T12:00:00Z", "2 wk. ago"},
      {"2026-03-07T09:05:41.5Z", "2026-03-07T09:05:41.5Z"},  // shown as it came
      {"not a date", "not a date"},
  };
  for (const Case& c : cases) EXPECT_EQ(RelativeTime(c.stamp, now), c.want) << c.stamp;
}

TEST(DesignTokensTest, SchemesPickTheirSets) {
  using namespace tokens;
  EXPECT_EQ(ForScheme(Scheme::dark).surface.bg, (Rgba{0x1E1E1F, 1.0}));
  EXPECT_EQ(ForScheme(Scheme::dark).text.text, (Rgba{0xFFFFFF, 0.92}));
  EXPECT_EQ(ForScheme(Scheme::light).surface.bg, kWhite);
  EXPECT_EQ(ForScheme(Scheme::light).text.text, (Rgba{0x000000, 0.88}));
  EXPECT_EQ(ForScheme(Scheme::light).text.borderStrong.alpha, 0.14);
  EXPECT_EQ(ForScheme(Scheme::dark).text.borderStrong.alpha, 0.16);
  EXPECT_EQ(ForScheme(Scheme::dark).rowOrgTint, (Rgba{0x7AA2FF, 0.07}));
  // The same shared set, not a copy per call.
  EXPECT_EQ(&ForScheme(Scheme::dark).semantic, &kSemanticDark);

  Rgba ok{0xFF1F9D44, 1.0};  // bits above 0xFFFFFF are ignored
  EXPECT_EQ(ok.red(), 31);
  EXPECT_EQ(ok.green(), 157);
  EXPECT_EQ(ok.blue(), 68);
}

TEST(DesignTokensTest, DensityTextForm) {
  using namespace tokens;
  EXPECT_EQ(DensityFromName("compact"), Density::compact);
  EXPECT_EQ(DensityName(Density::comfortable), "comfortable");
  EXPECT_FALSE(DensityFromName("Compact"));
  EXPECT_FALSE(DensityFromName(""));
}

}  // namespace
}  // namespace vantorell::menu
