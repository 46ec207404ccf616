// The upload pass over a real store with a scripted uploader: which rows go,
// and how each answer moves their upload state.
#include <deque>

#include "daemon/store/report_cycle.h"
#include "store_test_util.h"

using namespace store_test;
using vantorell::IReportUploader;
using vantorell::ReportCycle;
using vantorell::ReportSettings;
using vantorell::UploadAnswer;

namespace {

// Answers in order (the last repeats); an answer with included < 0 means
// "everything offered". Records what it was offered.
class ScriptedUploader : public IReportUploader {
 public:
  std::deque<UploadAnswer> event_answers{UploadAnswer{0, -1, 200, "{}"}};
  std::deque<UploadAnswer> rollup_answers{UploadAnswer{0, -1, 200, "{}"}};
  std::vector<std::vector<int64_t>> event_batches;
  std::vector<size_t> rollup_batches;

  UploadAnswer ReportEvents(const std::string&, const std::vector<EventRecord>& events, bool) override {
    std::vector<int64_t> ids;
    for (const auto& e : events) ids.push_back(e.id);
    event_batches.push_back(ids);
    return Next(event_answers, static_cast<int32_t>(events.size()));
  }
  UploadAnswer ReportRollups(const std::string&, const std::vector<RollupRecord>& rollups) override {
    rollup_batches.push_back(rollups.size());
    return Next(rollup_answers, static_cast<int32_t>(rollups.size()));
  }

 private:
  static UploadAnswer Next(std::deque<UploadAnswer>& answers, int32_t offered) {
    UploadAnswer a = answers.front();
    if (answers.size() > 1) answers.pop_front();
    if (a.included < 0) a.included = offered;
    return a;
  }
};

class ReportCycleTest : public StoreTest {
 protected:
  int64_t Insert(const std::string& action = "logged", const std::string& ts = "2026-01-01T00:00:00Z") {
    int64_t id = 0;
    EXPECT_EQ(store_.InsertEvent(MakeEvent(action == "denied" ? "file_denied" : "file_logged", action, ts), nullptr,
                                 &id),
              0);
    return id;
  }
  int64_t Uploaded(int64_t id) {
    return QueryInt(store_, "SELECT uploaded FROM event WHERE id=" + std::to_string(id));
  }
  int Run(ReportSettings settings = {}, int64_t now = 1767225600 + 3600) {
    ReportCycle cycle(store_, uploader_, "dev-1");
    return cycle.Run(settings, now);
  }
  ScriptedUploader uploader_;
};

}  // namespace

TEST_F(ReportCycleTest, AcceptedPrefixIsMarkedSentAndTheRestStaysPending) {
  const int64_t a = Insert(), b = Insert(), c = Insert();
  uploader_.event_answers = {UploadAnswer{0, 2, 200, "{}"}};
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Uploaded(a), 1);
  EXPECT_EQ(Uploaded(b), 1);
  EXPECT_EQ(Uploaded(c), 0);
  // The next pass starts from the row the body had no room for.
  EXPECT_EQ(Run(), 0);
  ASSERT_EQ(uploader_.event_batches.size(), 2u);
  EXPECT_EQ(uploader_.event_batches[1], std::vector<int64_t>{c});
}

TEST_F(ReportCycleTest, OnlyAOneEventBatchRefusedAsTooLargeOrMalformedLeavesTheQueue) {
  // A batch of several refused the same way is narrowed down to one event
  // (halves after a 413, the named event after a 400), which then leaves.
  struct Case {
    const char* name;
    int rows;
    UploadAnswer answer;
    int expected_result;
    int bad;  // the row taken out of the queue (-1: none)
    std::vector<size_t> batch_sizes;
  };
  const Case cases[] = {
      {"413 alone", 1, {-3, 1, 413, ""}, 0, 0, {1}},
      {"400 naming an index", 1, {-3, 1, 400, "{\"error\":\"bad event\",\"index\":0}"}, 0, 0, {1}},
      {"400 without index", 1, {-3, 1, 400, "{\"error\":\"bad\"}"}, -3, -1, {1}},
      {"index without quotes", 1, {-3, 1, 400, "index 0 is bad"}, -3, -1, {1}},
      {"413 for two", 2, {-3, 2, 413, ""}, 0, 0, {2, 1}},
      {"413 for five", 5, {-3, -1, 413, ""}, 0, 0, {5, 2, 1}},
      {"400 index for two", 2, {-3, 2, 400, "{\"index\":1}"}, 0, 1, {2, 1}},
      {"400 index out of range halves", 4, {-3, -1, 400, "{\"index\":9}"}, 0, 0, {4, 2, 1}},
      {"400 without index for two", 2, {-3, 2, 400, "{\"error\":\"bad\"}"}, -3, -1, {2}},
      {"500 alone", 1, {-3, 1, 500, "{\"index\":0}"}, -3, -1, {1}},
      {"500 for two", 2, {-3, 2, 500, "{\"index\":0}"}, -3, -1, {2}},
      {"transport", 1, {-1, 1, 0, ""}, -1, -1, {1}},
      {"401", 1, {-2, 1, 401, ""}, -2, -1, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exec(store_, "DELETE FROM event");
    uploader_.event_batches.clear();
    std::vector<int64_t> ids;
    for (int i = 0; i < c.rows; ++i) ids.push_back(Insert("denied"));
    uploader_.event_answers = {c.answer};
    EXPECT_EQ(Run(), c.expected_result);
    for (int i = 0; i < c.rows; ++i) EXPECT_EQ(Uploaded(ids[static_cast<size_t>(i)]), i == c.bad ? 4 : 0) << i;
    std::vector<size_t> sizes;
    for (const auto& batch : uploader_.event_batches) sizes.push_back(batch.size());
    EXPECT_EQ(sizes, c.batch_sizes);
  }
}

TEST_F(ReportCycleTest, NarrowedBatchThatGoesThroughIsMarkedSentAndTheRestWaits) {
  const int64_t a = Insert(), b = Insert(), c = Insert(), d = Insert();
  uploader_.event_answers = {UploadAnswer{-3, -1, 400, "{\"errors\":[{\"index\":2}]}"}, UploadAnswer{0, -1, 200, "{}"}};
  EXPECT_EQ(Run(), 0);
  ASSERT_EQ(uploader_.event_batches.size(), 2u);
  EXPECT_EQ(uploader_.event_batches[1], std::vector<int64_t>{c});
  EXPECT_EQ(Uploaded(c), 1);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(uploader_.event_batches.back(), (std::vector<int64_t>{a, b, d}));
  for (int64_t id : {a, b, d}) EXPECT_EQ(Uploaded(id), 1);
}

// A Retry-After on any of the pass's requests (roll-ups, events, the raw-pull
// replay) holds every request back, in this pass and the next ones, until
// the time has passed.
TEST_F(ReportCycleTest, RetryAfterHoldsEveryReportBackUntilItPasses) {
  enum class Site { rollups, events, replay };
  struct Case {
    const char* what;
    Site site;
    int status;
    int64_t retry_after;
    int64_t held_for;  // 0: the next pass tries again
  };
  const Case cases[] = {
      {"events, 429", Site::events, 429, 120, 120},
      {"events, 503 past the cap", Site::events, 503, 7200, 3600},
      {"events, 500", Site::events, 500, 30, 30},
      {"events, 502 (not a pacing status)", Site::events, 502, 120, 0},
      {"events, 503 without a time", Site::events, 503, 0, 0},
      {"roll-ups, 429", Site::rollups, 429, 120, 120},
      {"replay, 503", Site::replay, 503, 300, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* table : {"event", "rollup", "raw_pull"}) Exec(store_, std::string("DELETE FROM ") + table);
    ReportSettings settings;
    switch (c.site) {
      case Site::events:
        Insert();
        break;
      case Site::rollups:
        settings.event_rollup_enabled = true;
        settings.event_rollup_min_count = 10;
        for (int i = 0; i < 12; ++i) Insert("logged", "2026-01-01T00:00:30Z");
        break;
      case Site::replay: {
        Insert();
        Exec(store_, "UPDATE event SET uploaded=3");  // sent once, as part of a roll-up
        bool accepted = false;
        int64_t marked = 0;
        ASSERT_EQ(store_.AcceptRawPull("pull-1", "2025-12-31T00:00:00Z", "2026-01-02T00:00:00Z",
                                       1767225600 + 86400, accepted, marked, 10000),
                  0);
        ASSERT_EQ(marked, 1);
        break;
      }
    }
    const UploadAnswer paced{-3, -1, c.status, "{}", c.retry_after};
    const UploadAnswer fine{0, -1, 200, "{}"};
    uploader_.rollup_answers = {c.site == Site::rollups ? paced : fine};
    uploader_.event_answers = {c.site == Site::rollups ? fine : paced};
    uploader_.rollup_batches.clear();
    uploader_.event_batches.clear();
    auto sends = [&] { return uploader_.rollup_batches.size() + uploader_.event_batches.size(); };
    vantorell::ReportPacing pacing;
    auto run = [&](int64_t at) {
      ReportCycle cycle(store_, uploader_, "dev-1", &pacing);
      return cycle.Run(settings, at);
    };
    const int64_t now = 1767225600 + 3600;
    run(now);
    ASSERT_EQ(sends(), 1u);
    if (c.held_for > 0) {
      run(now + c.held_for - 1);
      EXPECT_EQ(sends(), 1u) << "sent before the server's time";
    }
    run(now + c.held_for);
    EXPECT_EQ(sends(), 2u);
  }
}

TEST_F(ReportCycleTest, RollupsOnlyWhenEnabledAndAFailedRollupUploadDoesNotStopEvents) {
  // Twelve routine events of one minute and one denial.
  std::vector<int64_t> routine;
  for (int i = 0; i < 12; ++i) routine.push_back(Insert("logged", "2026-01-01T00:00:1" + std::to_string(i % 10) + "Z"));
  const int64_t denied = Insert("denied");
  const int64_t now = 1767225600 + 3600;

  ReportSettings off;
  uploader_.event_answers = {UploadAnswer{-1, 0, 0, ""}};  // keep everything pending
  Run(off, now);
  EXPECT_EQ(QueryInt(store_, "SELECT COUNT(*) FROM rollup"), 0);
  EXPECT_TRUE(uploader_.rollup_batches.empty());

  ReportSettings on;
  on.event_rollup_enabled = true;
  on.event_rollup_min_count = 10;
  uploader_.rollup_answers = {UploadAnswer{-3, 1, 500, ""}};
  uploader_.event_answers = {UploadAnswer{0, -1, 200, "{}"}};
  uploader_.event_batches.clear();
  EXPECT_EQ(Run(on, now), 0);
  EXPECT_EQ(QueryInt(store_, "SELECT COUNT(*) FROM rollup"), 1);
  EXPECT_EQ(QueryInt(store_, "SELECT uploaded FROM rollup"), 0);  // retried next pass
  ASSERT_EQ(uploader_.event_batches.size(), 1u);
  // The denial went; covered rows wait for their roll-up to be sent.
  EXPECT_EQ(Uploaded(denied), 1);
  EXPECT_EQ(QueryInt(store_, "SELECT COUNT(*) FROM event WHERE uploaded=1 AND rollup_uid != ''"), 0);

  uploader_.rollup_answers = {UploadAnswer{0, -1, 200, "{}"}};
  EXPECT_EQ(Run(on, now), 0);
  EXPECT_EQ(QueryInt(store_, "SELECT uploaded FROM rollup"), 1);
  // Its exemplars follow in the same pass.
  EXPECT_EQ(QueryInt(store_, "SELECT COUNT(*) FROM event WHERE rollup_uid != '' AND uploaded=0"), 0);
}

TEST_F(ReportCycleTest, OneRollupRefusedTerminallyReturnsItsRowsToThePlainQueue) {
  for (int i = 0; i < 12; ++i) Insert("logged", "2026-01-01T00:00:30Z");
  ReportSettings on;
  on.event_rollup_enabled = true;
  uploader_.rollup_answers = {UploadAnswer{-3, 1, 413, ""}};
  uploader_.event_answers = {UploadAnswer{-1, 0, 0, ""}};
  Run(on);
  EXPECT_EQ(QueryInt(store_, "SELECT uploaded FROM rollup"), 4);
  EXPECT_EQ(QueryInt(store_, "SELECT COUNT(*) FROM event WHERE uploaded=0 AND rollup_uid=''"), 12);
}

TEST_F(ReportCycleTest, RawPullReplayIsSentAndCompletedEvenWhenTheEventUploadFails) {
  const int64_t a = Insert(), b = Insert();
  Exec(store_, "UPDATE event SET uploaded=3");  // rolled up and sent as part of a roll-up
  bool accepted = false;
  int64_t marked = 0;
  ASSERT_EQ(store_.AcceptRawPull("pull-1", "2025-12-31T00:00:00Z", "2026-01-02T00:00:00Z", 1767225600 + 86400,
                                 accepted, marked, 10000),
            0);
  ASSERT_TRUE(accepted);
  ASSERT_EQ(marked, 2);
  const int64_t fresh = Insert("denied");

  // The plain upload fails; the replay still goes and finishes the pull.
  uploader_.event_answers = {UploadAnswer{-3, 1, 500, ""}, UploadAnswer{0, -1, 200, "{}"}};
  EXPECT_EQ(Run(), -3);
  EXPECT_EQ(Uploaded(fresh), 0);
  EXPECT_EQ(Uploaded(a), 1);
  EXPECT_EQ(Uploaded(b), 1);
  EXPECT_EQ(QueryText(store_, "SELECT status FROM raw_pull WHERE request_uid='pull-1'"), "done");
  EXPECT_EQ(QueryInt(store_, "SELECT rows_sent FROM raw_pull WHERE request_uid='pull-1'"), 2);
}

TEST_F(ReportCycleTest, AnActivePullWithNothingLeftIsCompletedWithoutAnUpload) {
  bool accepted = false;
  int64_t marked = 0;
  ASSERT_EQ(store_.AcceptRawPull("pull-2", "2025-12-31T00:00:00Z", "2026-01-02T00:00:00Z", 1767225600 + 86400,
                                 accepted, marked, 10000),
            0);
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(uploader_.event_batches.empty());
  EXPECT_EQ(QueryText(store_, "SELECT status FROM raw_pull WHERE request_uid='pull-2'"), "done");
}
