// Break glass without a window: the status arithmetic at the ends of the
// 64-bit range, the dialog's rules, and the local audit log on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>

#include "VantorellMenu/Authorization/BreakGlassAuditLog.h"
#include "VantorellMenu/Models/BreakGlassDialogRules.h"
#include "VantorellMenu/Models/BreakGlassStatus.h"
#include "VantorellMenu/Models/SettingsDeepLink.h"
#include "tests/support/files.h"

namespace vantorell::menu {
namespace {

// Checks break glass from the arithmetic on its expiry time, through the rules that the dialog
// applies to reasons and durations, to the audit entries written to disk. The time, the edition
// and the limits are passed in as arguments, so the rules run without a window or a clock. The log
// tests use a temporary folder, where an entry is encoded as one line and appended, and the file
// is then compared byte for byte. An append returns an error text, and an empty text means
// success.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(BreakGlassStatus, RemainingAndExpiryNeverWrap) {
  struct Case {
    bool enabled;
    // Remaining is expires minus now, held between 0 and the largest value: 1900 - 1000 gives 900,
    // 900 - 1000 gives 0, and kMax - (-10) would pass the end by 10, so it stays at kMax. A
    // disabled status gives 0 even with 1000 seconds left.
    int64_t expires, now, remaining;
    bool expired;
  } cases[] = {
      {false, 2000, 1000, 0, false},
      {true, 1900, 1000, 900, false},
      {true, 1001, 1000, 1, false},
      {true, 1000, 1000, 0, true},
      {true, 900, 1000, 0, true},
      {true, kMax, -10, kMax, false},  // would overflow: saturates
      {true, kMin, 10, 0, true},       // would overflow the other way
      {true, kMax, kMin, kMax, false},
  };
  for (const auto& c : cases) {
    BreakGlassStatus s{c.enabled, 0, c.expires, "x"};
    EXPECT_EQ(s.secondsRemaining(c.now), c.remaining) << c.expires << " " << c.now;
    // Expiry includes the exact second: with both times at 1000 it has expired, while at 1001 one
    // second remains.
    EXPECT_EQ(s.isExpired(c.now), c.expired) << c.expires << " " << c.now;
  }
  // Half the range times 60 is far past the end, so the result stops at the limit of the matching
  // sign and does not wrap round.
  EXPECT_EQ(SaturatingMultiply(kMax / 2, 60), kMax);
  EXPECT_EQ(SaturatingMultiply(kMin / 2, 60), kMin);
  EXPECT_EQ(SaturatingMultiply(20, 60), 1200);
}

TEST(BreakGlassDialogRules, JustificationByEdition) {
  using breakglass::CanSubmit;
  using breakglass::EffectiveJustification;
  struct Case {
    // Every edition except personal is held to the nine characters in these rows; unknown is
    // refused at eight just like team.
    Edition edition;
    // Length counts characters as the user sees them. The family emoji is five code points but
    // counts as one, so with 7 digits it makes 8 and is refused, and with 8 digits it makes 9 and
    // is accepted.
    std::string typed;
    bool can;
    // The text that is sent. Team text goes out untouched, even nine spaces, while personal text
    // is trimmed and becomes "(no note)" when nothing is left. An empty value here means that the
    // row does not check it.
    std::string sent;
  } cases[] = {
      {Edition::team, "12345678", false, "12345678"},
      {Edition::team, "123456789", true, "123456789"},
      {Edition::team, "         ", true, "         "},
      {Edition::team, "\U0001F468\u200D\U0001F469\u200D\U0001F467" "1234567", false, {}},  // one family emoji + 7
      {Edition::team, "\U0001F468\u200D\U0001F469\u200D\U0001F467" "12345678", true, {}},
      {Edition::unknown, "12345678", false, "12345678"},
      {Edition::personal, "", true, "(no note)"},
      {Edition::personal, " \n\t ", true, "(no note)"},
      {Edition::personal, "  fixing a build \n", true, "fixing a build"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CanSubmit(c.typed, c.edition), c.can) << c.typed;
    if (!c.sent.empty()) {
      EXPECT_EQ(EffectiveJustification(c.typed, c.edition), c.sent) << c.typed;
    }
  }
  EXPECT_EQ(breakglass::JustificationLabel(Edition::team), "Justification (\u22659 characters)");
  EXPECT_EQ(breakglass::JustificationLabel(Edition::personal), "Note for your audit log (optional)");
}

TEST(BreakGlassDialogRules, ConsentTextPerEditionAndUpload) {
  using breakglass::ConsentText;
  // The upload setting changes the consent text for the personal edition only; team reads the same
  // either way.
  EXPECT_EQ(ConsentText(Edition::team, false), ConsentText(Edition::team, true));
  EXPECT_NE(ConsentText(Edition::personal, false), ConsentText(Edition::personal, true));
  EXPECT_NE(ConsentText(Edition::personal, false).find("local audit log only"), std::string::npos);
  EXPECT_NE(ConsentText(Edition::personal, true).find("because you enabled audit upload"), std::string::npos);
  EXPECT_EQ(ConsentText(Edition::unknown, true),
            "Break-glass temporarily disables policy enforcement. The event is recorded for audit.");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(ConsentText(Edition::team, false).rfind("Bypasses **all** deny rules", 0), 0u);
}

TEST(BreakGlassDialogRules, ChipsLabelsAndStart) {
  auto labels = [](int64_t maxSeconds) {
    std::vector<std::string> out;
    for (const auto& o : breakglass::OfferedTtlOptions(maxSeconds)) out.push_back(o.label);
    return out;
  };
  // The limit is inclusive: 3600 seconds still offers "1 h".
  EXPECT_EQ(labels(3600), (std::vector<std::string>{"5 min", "15 min", "30 min", "1 h"}));
  EXPECT_EQ(labels(240 * 60).size(), 5u);
  // With 1200 seconds the 30 minute choice (1800) is left out, and with 60 even the shortest one
  // (300) is too long, so the list can be empty.
  EXPECT_EQ(labels(1200), (std::vector<std::string>{"5 min", "15 min"}));
  EXPECT_EQ(labels(60), std::vector<std::string>{});
  EXPECT_EQ(breakglass::TtlLabel(900), "15 min");
  EXPECT_EQ(breakglass::TtlLabel(7200), "2 h");
  // 1200 seconds is 20 whole minutes but still reads in seconds, so a whole number of minutes does
  // not by itself give a "min" label.
  EXPECT_EQ(breakglass::TtlLabel(1200), "1200s");
  // The preferred length is cut down to the limit, 1800 to 1200, and is kept when it already fits.
  EXPECT_EQ(breakglass::InitialTtlSeconds(1800, 1200), 1200);
  EXPECT_EQ(breakglass::InitialTtlSeconds(900, 3600), 900);
}

TEST(BreakGlassAuditEntry, OneCompactLineThatReadsBack) {
  // The reason contains a slash, quotes and a line break on purpose. The break must be written as
  // an escape, because a raw one would split the entry over two lines of the log.
  BreakGlassAuditEntry e{1781443200, BreakGlassAuditAction::enable, "a/b \"q\"\nnext", 900, true};
  std::string line = e.encode();
  EXPECT_EQ(line,
            R"({"timestamp":"2026-06-14T13:20:00Z","action":"enable","justification":"a\/b \"q\"\nnext",)"
            R"("ttlSeconds":900,"succeeded":true})");
  EXPECT_EQ(BreakGlassAuditEntry::decode(line), e);
  // An empty reason, zero seconds and a false result must survive the round trip as real values
  // and not be taken for missing fields.
  BreakGlassAuditEntry end{1781443200, BreakGlassAuditAction::endNow, "", 0, false};
  EXPECT_EQ(BreakGlassAuditEntry::decode(end.encode()), end);
  // In order: an unknown action, a missing ttlSeconds, a timestamp that is not a time, and text
  // that is not JSON. Each gives no entry at all, never one filled with defaults.
  for (const char* bad : {
           R"({"timestamp":"2026-06-14T13:20:00Z","action":"pause","justification":"","ttlSeconds":0,"succeeded":true})",
           R"({"timestamp":"2026-06-14T13:20:00Z","action":"enable","justification":"","succeeded":true})",
           R"({"timestamp":"yesterday","action":"enable","justification":"","ttlSeconds":0,"succeeded":true})",
           "not json"}) {
    EXPECT_FALSE(BreakGlassAuditEntry::decode(bad).has_value()) << bad;
  }
}

class AuditLogFile : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  // Two folder levels are missing under the temporary folder, so append has to create them. dir_
  // must stay declared above this member, because members are initialised in that order.
  std::string path_ = dir_.path() + "/Support/Orvane/audit.log";
  BreakGlassAuditEntry entry_{1781443200, BreakGlassAuditAction::enable, "(no note)", 900, true};
};

TEST_F(AuditLogFile, CreatesPrivatelyThenOnlyAppends) {
  BreakGlassAuditLog log(path_);
  ASSERT_EQ(log.append(entry_), "");
  std::string first = testsupport::ReadFileText(path_);
  EXPECT_EQ(first, entry_.encode() + "\n");
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // The mask removes the file type bits and leaves the permissions: owner only, for the file here
  // and for its folder below.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir_.path() + "/Support/Orvane").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  BreakGlassAuditEntry end{1781443260, BreakGlassAuditAction::endNow, "", 0, true};
  ASSERT_EQ(log.append(end), "");
  // The earlier line must still be there unchanged with the new one after it, which rules out
  // rewriting the file.
  EXPECT_EQ(testsupport::ReadFileText(path_), first + end.encode() + "\n");
  // No temporary file is left beside it.
  int entries = 0;
  for (const auto& f : std::filesystem::directory_iterator(dir_.path() + "/Support/Orvane")) {
    (void)f;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

TEST_F(AuditLogFile, AnUnopenableLogIsReportedAndNeverReplaced) {
  // A log that exists but cannot be opened for appending (here a link the
  // log refuses to follow; a directory fails the same way) keeps its lines.
  std::filesystem::create_directories(dir_.path() + "/Support/Orvane");
  std::string real = dir_.path() + "/kept.log";
  { std::ofstream(real) << "old line\n"; }
  ASSERT_EQ(::symlink(real.c_str(), path_.c_str()), 0);
  std::string error = BreakGlassAuditLog(path_).append(entry_);
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
  // The link's target must not gain a line either: refusing the link means that nothing is written
  // through it.
  EXPECT_EQ(testsupport::ReadFileText(real), "old line\n");
  EXPECT_TRUE(std::filesystem::is_symlink(path_));

  std::string folderPath = dir_.path() + "/dir.log";
  std::filesystem::create_directories(folderPath);
  EXPECT_NE(BreakGlassAuditLog(folderPath).append(entry_), "");
  EXPECT_TRUE(std::filesystem::is_directory(folderPath));

  // A FIFO would hold a blocking append until a reader came.
  std::string fifoPath = dir_.path() + "/fifo.log";
  ASSERT_EQ(::mkfifo(fifoPath.c_str(), 0600), 0);
  // The whole message is compared, so the user learns which path failed and why.
  EXPECT_EQ(BreakGlassAuditLog(fifoPath).append(entry_), "cannot open " + fifoPath + ": is a FIFO, not a regular file");
  EXPECT_TRUE(std::filesystem::is_fifo(fifoPath));
}

TEST_F(AuditLogFile, DefaultPathEndsInOrvaneAuditLog) {
  std::string p = BreakGlassAuditLog::defaultPath();
  // substr throws if the path is shorter than the expected ending, so that also fails the test.
  EXPECT_EQ(p.substr(p.size() - std::string("/Orvane/audit.log").size()), "/Orvane/audit.log");
}

TEST(SettingsDeepLink, NetworkLinkIsTheExtensionsLinkAndOpensNothingHere) {
  for (int major : {14, 26}) {
    EXPECT_EQ(SettingsDeepLink::networkExtensions(major), SettingsDeepLink::endpointSecurityExtensions(major));
  }
  EXPECT_NE(SettingsDeepLink::endpointSecurityExtensions(26).find("Privacy_SystemExtensions"), std::string::npos);
  EXPECT_FALSE(SettingsDeepLink::Open(SettingsDeepLink::kFullDiskAccess));
}

}  // namespace
}  // namespace vantorell::menu
