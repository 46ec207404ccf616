/*
 * Checks the two judgements behind the uninstall notice: how a watch over the bundle ends, and
 * whether a file has lost its execute bit. The watch sees the world only through four probes,
 * which here share one simulated clock, so its timing is exact and no test really waits. The
 * execute-bit check runs against real files in a temporary folder.
 */
#include "daemon/core/uninstall_watch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

#include "tests/support/files.h"

namespace {

using vantorell::UninstallWatchOutcome;

struct WatchCase {
  const char* name;
  // Whether the bundle is there at a time (ms since the watch began).
  std::function<bool(int64_t)> present;
  // Empty means the version could not be read, which must not pass for an upgrade.
  std::optional<std::string> version;
  UninstallWatchOutcome outcome;
  // Simulated time at which the watch returns. Removal needs 500 ms of unbroken absence within a
  // 1500 ms limit: gone from 400 ends at 900, but gone from 1200 has only 300 ms by the limit and
  // counts as still installed.
  int64_t ended_at_ms;
};

TEST(UninstallWatch, TellsRemovalUpgradeAndStillInstalledApart) {
  const WatchCase cases[] = {
      {"absent from the start", [](int64_t) { return false; }, "1.3.0", UninstallWatchOutcome::kRemoved, 500},
      {"present, same version", [](int64_t) { return true; }, "1.3.0", UninstallWatchOutcome::kStillInstalled, 1500},
      {"present, version unreadable", [](int64_t) { return true; }, std::nullopt,
       UninstallWatchOutcome::kStillInstalled, 1500},
      {"present, another version", [](int64_t) { return true; }, "1.4.0", UninstallWatchOutcome::kUpgrade, 0},
      // Absent 0-299, back at 300-399, absent again from 400: the absence
      // is timed afresh from 400.
      {"absence restarts", [](int64_t t) { return t >= 300 && t < 400; }, "1.3.0", UninstallWatchOutcome::kRemoved,
       900},
      {"removed late", [](int64_t t) { return t < 1200; }, "1.3.0", UninstallWatchOutcome::kStillInstalled, 1500},
  };
  for (const WatchCase& c : cases) {
    int64_t now = 0;
    vantorell::UninstallWatchProbes probes;
    probes.now_ms = [&] { return now; };
    // Sleeping is the only thing that moves the clock, so a watch that polled without sleeping
    // would never end.
    probes.sleep_ms = [&](int64_t ms) { now += ms; };
    probes.app_present = [&] { return c.present(now); };
    probes.extension_version = [&] { return c.version; };
    EXPECT_EQ(vantorell::WatchForUninstall("1.3.0", probes), c.outcome) << c.name;
    EXPECT_EQ(now, c.ended_at_ms) << c.name;
  }
}

TEST(UninstallWatch, ExecuteBitLostOnlyForAReadableRegularFileWithNoExecuteBit) {
  testsupport::TempDir dir;
  const std::string file = dir / "orvaned";
  testsupport::WriteFileText(file, "x");
  struct Case {
    mode_t mode;
    bool lost;
  };
  // One execute bit for anybody is enough, as 0601 shows. Mode 0 counts as lost although an owner
  // other than root could not open the file.
  for (const Case& c : {Case{0755, false}, Case{0700, false}, Case{0601, false}, Case{0644, true}, Case{0, true}}) {
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    EXPECT_EQ(vantorell::ExecutableLostExecuteBit(file), c.lost) << std::oct << c.mode;
  }
  // A path that cannot be examined is no evidence of an uninstall.
  EXPECT_FALSE(vantorell::ExecutableLostExecuteBit(""));
  EXPECT_FALSE(vantorell::ExecutableLostExecuteBit(dir / "missing"));
  // Mode 0600 leaves the folder without execute bits too, so only its being a directory can make
  // the answer false.
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0600), 0);
  EXPECT_FALSE(vantorell::ExecutableLostExecuteBit(dir / "folder"));
}

}  // namespace
