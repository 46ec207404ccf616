/*
 * Checks how a process's stat line is taken apart, how its start time becomes a nonzero 32-bit
 * cookie, and that the live table finds the test's own process.
 */
#include "platform/process/process_facts.h"

#include <unistd.h>

#include <gtest/gtest.h>

namespace vantorell::mac {
namespace {

TEST(ProcessFacts, ParsesStatWithHostileCommandName) {
  // The command name may hold spaces and ')' — fields are counted after the last ')'.
  std::string stat = "4242 (we ird) (x)) S 77";
  // The text so far ends with field 4, the parent id 77. Seventeen zeros fill fields 5 to 21, so
  // the next number is field 22, the start time.
  for (int field = 5; field <= 21; ++field) stat += " 0";
  stat += " 8589934597 0 0";  // starttime = 2^33 + 5 -> low 32 bits 5
  ProcessFacts f;
  ASSERT_TRUE(ParseProcStat(stat, f));
  EXPECT_EQ(f.pid, 4242);
  EXPECT_EQ(f.ppid, 77);
  EXPECT_EQ(f.start_time_ticks, 8589934597ull);
  EXPECT_EQ(f.task_cookie, 5u);
  EXPECT_FALSE(ParseProcStat("garbage", f));
  EXPECT_FALSE(ParseProcStat("12 (short) S 1 2 3", f));
}

TEST(ProcessFacts, TaskCookieIsNeverZero) {
  EXPECT_EQ(TaskCookieFromStartTime(0), 1u);
  // The low 32 bits of 2^32 are zero, so the cookie becomes 1, the same as for a start time of 0.
  EXPECT_EQ(TaskCookieFromStartTime(uint64_t{1} << 32), 1u);
  EXPECT_EQ(TaskCookieFromStartTime(7), 7u);
}

TEST(ProcessFacts, ReadsOwnProcessFromProc) {
  LinuxProcessTable table;
  const auto self = table.Lookup(static_cast<int32_t>(::getpid()));
  ASSERT_TRUE(self.has_value());
  EXPECT_EQ(self->ppid, ::getppid());
  EXPECT_EQ(self->uid, ::getuid());
  EXPECT_NE(self->task_cookie, 0u);
  EXPECT_FALSE(self->exe_path.empty());
  bool found = false;
  for (const auto& p : table.Snapshot()) found |= p.pid == ::getpid();
  EXPECT_TRUE(found);
  EXPECT_FALSE(table.Lookup(-1).has_value());
}

}  // namespace
}  // namespace vantorell::mac
