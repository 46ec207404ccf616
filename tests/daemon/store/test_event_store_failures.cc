// The count of events the store could not keep: it outlives a restart, goes
// down by what a stored record of it took, and a file that does not read is
// set aside, never written over, the count then unknown (0).
#include <filesystem>
#include <string>
#include <vector>

#include "daemon/store/event_store_failures.h"
#include "store_test_util.h"

using testsupport::ReadFileText;
using testsupport::WriteFileText;
using vantorell::EventStoreFailures;

namespace {

constexpr int64_t kNow = 1700000000;  // 2023-11-14T22:13:20Z

std::vector<std::string> AsideIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".unreadable-") != std::string::npos) names.push_back(name);
  }
  return names;
}

TEST(EventStoreFailures, TheCountOutlivesARestartUntilItsRecordIsTaken) {
  store_test::TempDir dir;
  const std::string path = EventStoreFailures::PathForDatabase(dir / "orvane.db");
  EXPECT_EQ(path, dir / "event_store_failures.json");
  {
    EventStoreFailures failures(path);
    failures.Load();
    EXPECT_EQ(ReadFileText(path).size(), EventStoreFailures::kFileBytes);
    EXPECT_EQ(failures.since(), "");
    failures.Add(3, kNow);
    failures.Add(2, kNow + 60);
  }
  EventStoreFailures again(path);
  again.Load();
  EXPECT_EQ(again.count(), 5u);
  EXPECT_EQ(again.since(), "2023-11-14T22:13:20Z");
  again.RecordTaken(4);
  EXPECT_EQ(again.count(), 1u);
  EXPECT_EQ(again.since(), "2023-11-14T22:13:20Z");
  again.RecordTaken(1);
  EventStoreFailures third(path);
  third.Load();
  EXPECT_EQ(third.count(), 0u);
  EXPECT_EQ(third.since(), "");
  EXPECT_TRUE(AsideIn(dir.path()).empty());
}

TEST(EventStoreFailures, AFileThatDoesNotReadIsSetAsideAndMadeAnew) {
  const std::string whole = [] {
    std::string text = R"({"count":7,"since":"2023-11-14T22:13:20Z"})";
    text.resize(EventStoreFailures::kFileBytes - 1, ' ');
    return text + "\n";
  }();
  const std::vector<std::string> damaged = {
      whole.substr(0, whole.size() / 2),
      whole + " ",
      std::string(EventStoreFailures::kFileBytes, 'x'),
      [] {
        std::string text = R"({"count":7,"since":""})";
        text.resize(EventStoreFailures::kFileBytes, ' ');
        return text;
      }(),
  };
  for (const std::string& bytes : damaged) {
    SCOPED_TRACE(bytes);
    store_test::TempDir dir;
    const std::string path = dir / "event_store_failures.json";
    WriteFileText(path, bytes);
    EventStoreFailures failures(path);
    failures.Load();
    EXPECT_EQ(failures.count(), 0u);
    const std::vector<std::string> aside = AsideIn(dir.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(ReadFileText(dir / aside[0]), bytes);
    EXPECT_EQ(ReadFileText(path).size(), EventStoreFailures::kFileBytes);
  }
  // The whole text reads.
  store_test::TempDir dir;
  WriteFileText(dir / "event_store_failures.json", whole);
  EventStoreFailures failures(dir / "event_store_failures.json");
  failures.Load();
  EXPECT_EQ(failures.count(), 7u);
}

}  // namespace
