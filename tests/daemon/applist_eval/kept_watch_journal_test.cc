// The journal of processes watched between two writes of the kept list:
// what is appended reads back at the next start, a write of the list drops
// only the lines it holds, and a journal that does not read is set aside.
#include "daemon/applist/kept_watch_journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace vantorell::applist {
namespace {

WatchAppEntry Entry(uint32_t pid) {
  WatchAppEntry e;
  e.pid = pid;
  e.task_cookie = 70;
  e.process_path = "/usr/local/bin/node";
  e.ancestor_root = "codex";
  e.ppid = 1;
  return e;
}

std::vector<uint32_t> PidsRead(const std::string& path) {
  KeptWatchJournal journal(path);
  std::vector<KeptWatchList> lists;
  journal.Read(lists);
  std::vector<uint32_t> pids;
  for (const KeptWatchList& list : lists) {
    for (const KeptWatchEntry& e : list.entries) pids.push_back(e.entry.pid);
  }
  return pids;
}

// A line goes once the last two writes of the list both hold it: the one
// the list's previous copy was written at, and the list itself. Lines after
// a write's mark outlive its fold; with nothing after, the journal is empty.
TEST(KeptWatchJournal, AFoldDropsOnlyTheLinesBothGenerationsHold) {
  testsupport::TempDir dir;
  const std::string path = dir.path() + "/watched_processes.journal";
  KeptWatchJournal journal(path);
  std::vector<KeptWatchList> none;
  EXPECT_TRUE(journal.Read(none).missing);
  journal.Open("b1");
  ASSERT_TRUE(journal.Append(Entry(701)));
  ASSERT_TRUE(journal.Append(Entry(702)));
  EXPECT_EQ((std::vector<uint32_t>{701, 702}), PidsRead(path));

  const size_t first = journal.Mark([] {});
  ASSERT_TRUE(journal.Append(Entry(703)));
  ASSERT_TRUE(journal.Fold(first));  // only the list holds 701 and 702 yet
  EXPECT_EQ((std::vector<uint32_t>{701, 702, 703}), PidsRead(path));
  const size_t second = journal.Mark([] {});
  ASSERT_TRUE(journal.Append(Entry(704)));
  ASSERT_TRUE(journal.Fold(second));  // its previous copy holds them now
  EXPECT_EQ((std::vector<uint32_t>{703, 704}), PidsRead(path));

  ASSERT_TRUE(journal.Fold(journal.Mark([] {})));
  EXPECT_EQ((std::vector<uint32_t>{704}), PidsRead(path));
  // Emptied, it keeps an opening line, so that damage to it shows.
  ASSERT_TRUE(journal.Fold(journal.Mark([] {})));
  EXPECT_TRUE(PidsRead(path).empty());
  const std::string emptied = testsupport::ReadFileText(path);
  EXPECT_EQ(KeptWatchJournalOpening("b1"), emptied);
  journal.Close();
  EXPECT_FALSE(journal.Append(Entry(705)));
  EXPECT_EQ(emptied, testsupport::ReadFileText(path));
}

// A first start's opening line says no list held a process: it stays
// through the writes of lists of nothing, at that start and the next, and
// goes once a list holds one, with the journal still reading whole.
TEST(KeptWatchJournal, AFirstStartsOpeningStaysOnlyWhileNoListHeldAProcess) {
  testsupport::TempDir dir;
  const std::string path = dir.path() + "/watched_processes.journal";
  const auto first_line_says_no_list = [&] {
    KeptWatchJournal reader(path);
    std::vector<KeptWatchList> lists;
    reader.Read(lists);
    return !lists.empty() && lists.front().no_list_before;
  };
  {
    KeptWatchJournal journal(path);
    std::vector<KeptWatchList> none;
    journal.Read(none);
    journal.Open("b1", true);
    ASSERT_TRUE(journal.Fold(journal.Mark([] {})));
    ASSERT_TRUE(journal.Fold(journal.Mark([] {})));
    EXPECT_EQ(KeptWatchJournalOpening("b1", true), testsupport::ReadFileText(path));
  }
  KeptWatchJournal journal(path);
  std::vector<KeptWatchList> lists;
  journal.Read(lists);
  journal.Open("b2", true);
  for (int write = 0; write < 3; ++write) ASSERT_TRUE(journal.Fold(journal.Mark([] {})));
  EXPECT_TRUE(first_line_says_no_list());
  journal.ListHeldAProcess();
  EXPECT_EQ(KeptWatchJournalOpening("b2"), testsupport::ReadFileText(path));
  ASSERT_TRUE(journal.Append(Entry(701)));
  EXPECT_EQ((std::vector<uint32_t>{701}), PidsRead(path));
  EXPECT_FALSE(first_line_says_no_list());
}

// A journal with a damaged line is read for its whole lines and set aside
// with its bytes; appending starts a fresh one.
TEST(KeptWatchJournal, AJournalThatDoesNotReadIsSetAside) {
  testsupport::TempDir dir;
  const std::string path = dir.path() + "/watched_processes.journal";
  const std::string damaged = KeptWatchJournalLine(Entry(701), "b1") + "garbage\n";
  testsupport::WriteFileText(path, damaged);
  KeptWatchJournal journal(path);
  std::vector<KeptWatchList> lists;
  const fs::KeptFileRead read = journal.Read(lists);
  ASSERT_EQ(1u, lists.size());
  EXPECT_EQ(701u, lists[0].entries.at(0).entry.pid);
  ASSERT_EQ(1u, read.set_aside.size());
  EXPECT_EQ(damaged, testsupport::ReadFileText(read.set_aside[0]));
  journal.Open("b1");
  ASSERT_TRUE(journal.Append(Entry(702)));
  EXPECT_EQ((std::vector<uint32_t>{702}), PidsRead(path));
}

}  // namespace
}  // namespace vantorell::applist
