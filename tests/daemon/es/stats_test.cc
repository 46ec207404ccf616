// Handler statistics: latency ring, sequence gaps, counters, writer stats.
#include <gtest/gtest.h>

#include "daemon/es/esf_stats.h"

namespace vantorell::mac {
namespace {

TEST(EsfStats, LatencyPercentiles) {
  LatencyHistogram empty;
  EXPECT_EQ(empty.PercentilesJSON(), R"({"samples":0,"total_recorded":0,"p50":0,"p95":0,"p99":0,"max":0})");
  LatencyHistogram four;
  // Recorded out of order, as percentiles need sorted samples. The results match index p * (n - 1)
  // rounded down: for p95, 0.95 * 3 = 2.85 gives index 2, which is 30.
  for (uint64_t v : {40, 10, 30, 20}) four.Record(v);
  EXPECT_EQ(four.PercentilesJSON(), R"({"samples":4,"total_recorded":4,"p50":20,"p95":30,"p99":30,"max":40})");
  LatencyHistogram zero;
  // A zero latency still counts as a sample, but is reported as 1.
  zero.Record(0);
  EXPECT_EQ(zero.PercentilesJSON(), R"({"samples":1,"total_recorded":1,"p50":1,"p95":1,"p99":1,"max":1})");
  LatencyHistogram wrap;
  // The ring keeps the latest 4096 samples, while total_recorded counts all 5000.
  for (int i = 0; i < 5000; ++i) wrap.Record(5);
  EXPECT_EQ(wrap.PercentilesJSON(), R"({"samples":4096,"total_recorded":5000,"p50":5,"p95":5,"p99":5,"max":5})");
}

TEST(EsfStats, SequenceGaps) {
  EventSeqTable seq;
  EXPECT_EQ(seq.GapsJSON(), "{}");
  // Going from 1 to 4 skips 2 and 3, hence the two gaps expected for type 1 below.
  for (uint64_t s : {0, 1, 4}) seq.Observe(1, s);
  EXPECT_EQ(seq.Observe(1, 2), 0u);  // older: nothing changes
  // Numbers start at 0: a first message of its type at 3 follows three lost.
  EXPECT_EQ(seq.Observe(7, 3), 3u);
  EXPECT_EQ(seq.Observe(7, 5), 1u);
  EXPECT_EQ(seq.Observe(8, 0), 0u);
  EXPECT_EQ(seq.Observe(200, 1), 0u);  // beyond the table
  EXPECT_EQ(seq.Gaps(1), 2u);
  // Type 7 adds up 3 + 1 lost. Type 8 lost none and is left out, and a type without a name appears
  // under its number.
  EXPECT_EQ(seq.GapsJSON(), R"({"AUTH_OPEN":2,"7":4})");
}

TEST(EsfStats, CountersAndWriterStats) {
  EsfCounters c;
  // Seen rises on both calls, denied only for the nonzero result, giving 2 and 1.
  BumpAuthOpCounters(c.values[EsfCounters::kAuthLinkSeen], c.values[EsfCounters::kAuthLinkDenied], 1);
  BumpAuthOpCounters(c.values[EsfCounters::kAuthLinkSeen], c.values[EsfCounters::kAuthLinkDenied], 0);
  const std::string json = c.JSON(0);
  EXPECT_EQ(json.rfind(R"({"notify_fork_seen":0,"notify_fork_inherited":0,)", 0), 0u) << json;
  EXPECT_NE(json.find(R"("auth_link_seen":2,"auth_clone_seen":0,"auth_link_denied":1,)"), std::string::npos);
  EXPECT_NE(json.find(R"("auth_create_denied":0,"ghost_cache_size":0})"), std::string::npos);

  WriterLockStats w;
  // Waits are in nanoseconds and the maximum is cut to whole milliseconds, so 1,999,999 shows as 1
  // when alone. Only the 100 ms wait counts as slow, and the later, shorter one leaves the maximum
  // alone.
  RecordWriterWait(w, 1'999'999);
  RecordWriterWait(w, 100'000'000);
  RecordWriterWait(w, 5);
  EXPECT_EQ(WriterStatsJSON(w), R"({"count":3,"slow_count":1,"max_wait_ms":100})");
  WriterLockStats one;
  RecordWriterWait(one, 1'999'999);
  EXPECT_EQ(WriterStatsJSON(one), R"({"count":1,"slow_count":0,"max_wait_ms":1})");
}

}  // namespace
}  // namespace vantorell::mac
