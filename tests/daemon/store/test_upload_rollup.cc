/*
 * Checks the text forms of stored events and the rolling up of repetitive ones into per-minute,
 * per-folder summaries. Single events are written as a local row or as part of a size-capped
 * upload body, and both must stay valid UTF-8 whatever bytes a record holds. Roll-ups go from
 * events to plans, from a plan into the store, and from the stored roll-up to an upload body; the
 * last test walks that whole path, while those before it use hand-made records and fixed clock
 * values.
 */
#include <rapidjson/document.h>

#include "daemon/store/event_rollup.h"
#include "daemon/store/event_row_json.h"
#include "daemon/store/event_upload.h"
#include "shared/json/json_text.h"
#include "store_test_util.h"

using namespace store_test;

namespace {

// EXPECT_FALSE records a failure but does not stop the test, so callers still get a document back
// after a parse error.
rapidjson::Document Parse(const std::string& text) {
  rapidjson::Document d;
  d.Parse(text.c_str(), text.size());
  EXPECT_FALSE(d.HasParseError()) << text;
  return d;
}

}  // namespace

TEST(EventRowJson, AllKeysUnsignedPidSeparatorDeleteAndInvalidUtf8) {
  EventRecord empty;
  const std::string row = EventRowJson(empty);
  // The whole text is compared, so key order counts, and an empty field must still appear as "" or
  // 0.
  EXPECT_EQ(row,
            "{\"id\":0,\"event_type\":\"\",\"timestamp\":\"\",\"pid\":0,\"ppid\":0,\"uid\":0,\"parent_path\":\"\","
            "\"target_path\":\"\",\"target_sha256\":\"\",\"access_mode\":\"\",\"rule_id\":0,\"action\":\"\","
            "\"working_mode\":0,\"source\":\"\",\"secondary_path\":\"\",\"argv_chain\":\"\",\"matched_rule_id\":\"\","
            "\"ancestor_chain\":\"\",\"sysext_event_uuid\":\"\",\"attribution_source\":\"\",\"flow_identifier\":\"\","
            "\"remote_host\":\"\"}");
  EventRecord r;
  r.id = 7;
  r.pid = -1;
  // The literal is split because a hex escape takes every hex digit after it: "\x01b" would be the
  // single byte 0x1B.
  r.argv_chain = std::string("a\x01") + "b";
  r.target_path = std::string("/tmp/\xff\xfe") + "x";  // not UTF-8 (Linux paths may be anything)
  // The length 12 (7 + 1 + 4) keeps the NUL and "tail" in the string; the row is expected to end
  // the path at the NUL.
  r.parent_path = std::string("/bin/sh\0tail", 12);
  r.secondary_path = "a\x1f\tb\x7f";  // DEL is no JSON control character: written as it is
  const std::string text = EventRowJson(r);
  // -1 read as an unsigned 32-bit number is 4294967295.
  EXPECT_NE(text.find("\"pid\":4294967295"), std::string::npos);
  EXPECT_NE(text.find("\"argv_chain\":\"a\\u0001b\""), std::string::npos);
  EXPECT_NE(text.find("\"parent_path\":\"/bin/sh\""), std::string::npos);
  EXPECT_NE(text.find("\"secondary_path\":\"a\\u001F\\tb\x7f\""), std::string::npos) << text;
  EXPECT_TRUE(vantorell::json::IsValidUtf8(text));
  EXPECT_TRUE(vantorell::json::IsValidJson(text));
}

TEST(EventUpload, BodyShapeRedactionAndCaps) {
  EventRecord e;
  e.event_type = "process_denied";
  e.timestamp = "2026-01-01T00:00:00Z";
  e.pid = -1;
  e.action = "denied";
  e.argv_chain = std::string("git\x01--password=hunter2");
  e.ancestor_chain = "claude";
  // 0xC3 opens a two-byte sequence, but 0x28 is "(" and no continuation byte.
  e.target_path = "\xc3\x28";  // invalid sequence
  e.parent_path = "/bin/a\x7f";
  int32_t included = -1;
  const std::string body = SerializeEventBatchLimited(nullptr, &e, 1, kReportBodyMaxBytes, &included);
  EXPECT_EQ(included, 1);
  EXPECT_TRUE(vantorell::json::IsValidUtf8(body));
  EXPECT_NE(body.find("\"/bin/a\x7f\""), std::string::npos) << body;
  auto d = Parse(body);
  // The null device uid passed above becomes an empty string in the body.
  EXPECT_STREQ(d["device_uid"].GetString(), "");
  const auto& ev = d["events"][0];
  EXPECT_EQ(ev["pid"].GetUint64(), 4294967295u);
  EXPECT_TRUE(ev["target_sha256"].IsNull());
  // ancestor_chain was set to "claude" above, so it is left out even when filled; the empty
  // target_sha256, by contrast, is sent as null.
  for (const char* absent : {"access_mode", "source", "secondary_path", "matched_rule_id", "event_uid", "rollup_uid",
                             "ancestor_chain", "remote_host", "id"})
    EXPECT_FALSE(ev.HasMember(absent)) << absent;
  EXPECT_EQ(std::string(ev["argv_chain"].GetString()), std::string("git\x01--password=[REDACTED]"));
  EXPECT_EQ(e.argv_chain, std::string("git\x01--password=hunter2"));  // the record is not changed

  // Empty batch; a first event above the cap still goes alone.
  EXPECT_EQ(SerializeEventBatchLimited("dev", nullptr, 0, 100, &included), "{\"device_uid\":\"dev\",\"events\":[]}");
  EXPECT_EQ(included, 0);
  std::vector<EventRecord> big(3, e);
  big[0].target_path = std::string(2000000, 'p');
  const std::string alone = SerializeEventBatchLimited("dev", big.data(), 3, kReportBodyMaxBytes, &included);
  EXPECT_EQ(included, 1);
  EXPECT_GT(alone.size(), kReportBodyMaxBytes);

  // Only the leading events that fit.
  std::vector<EventRecord> many(3000, e);
  for (auto& m : many) m.target_path = std::string(900, 'q');
  const std::string capped = SerializeEventBatchLimited("dev", many.data(), 3000, kReportBodyMaxBytes, &included);
  // Each event takes over 900 bytes, so 3,000 need more than 2.7 MB, while the cap lies below the
  // roughly 2 MB body above. Some events must therefore stay behind for a later batch, and the
  // count returned has to match what the body holds.
  EXPECT_GT(included, 1000);
  EXPECT_LT(included, 3000);
  EXPECT_LE(capped.size(), kReportBodyMaxBytes);
  EXPECT_EQ(Parse(capped)["events"].Size(), static_cast<rapidjson::SizeType>(included));
}

TEST(Rollup, TimestampsAndBuckets) {
  int64_t t = 0;
  EXPECT_TRUE(vantorell::ParseIso8601Utc("2024-02-29T00:00:00Z", &t));
  EXPECT_EQ(t, 1709164800);
  // A leap second, written as second 60, is accepted.
  EXPECT_TRUE(vantorell::ParseIso8601Utc("2016-12-31T23:59:60Z", &t));
  // In turn: a day missing from a non-leap year, a fraction, a numeric offset instead of Z, month
  // 13, a space instead of T, and an empty text.
  for (const char* bad : {"2023-02-29T00:00:00Z", "2024-01-01T00:00:00.5Z", "2024-01-01T00:00:00+00:00",
                          "2024-13-01T00:00:00Z", "2024-01-01 00:00:00Z", ""})
    EXPECT_FALSE(vantorell::ParseIso8601Utc(bad, &t)) << bad;
  EXPECT_FALSE(vantorell::ParseIso8601Utc(nullptr, &t));

  struct Case {
    const char* path;
    const char* bucket;
  };
  // The last component is dropped and the rest is lower case. The first path also loses "src",
  // keeping four folders; doubled slashes collapse, and a relative path gains no leading slash.
  for (const Case& c : {Case{"/Users/a/Projects/x/src/main.c", "/users/a/projects/x"}, Case{"/tmp/f", "/tmp"},
                        Case{"/f", "/"}, Case{"relative/dir/f", "relative/dir"}, Case{"f", ""}, Case{"//a//b/f", "/a/b"}})
    EXPECT_EQ(vantorell::ComputePathBucket(c.path, true), c.bucket) << c.path;
}

TEST(Rollup, PlansEligibilityMinCountAndExemplars) {
  const int64_t window = 1767225600;  // 2026-01-01T00:00:00Z
  std::vector<EventRecord> events;
  for (int i = 0; i < 19; ++i) {
    EventRecord e = MakeEvent("file_logged", "logged", "2026-01-01T00:00:30Z");
    e.id = 100 - i;  // ids out of order on purpose
    // Ids 100 down to 91 fall in the first folder and 90 down to 82 in the second. Only the even
    // ids of the first folder get a uid.
    e.target_path = i < 10 ? "/Users/A/p/x/f" : "/other/f";
    if (i < 10 && i % 2 == 0) e.event_uid = "uid-" + std::to_string(e.id);
    events.push_back(e);
  }
  EXPECT_TRUE(vantorell::ComputeRollupPlans(events, window + 64, 10, true).empty());  // minute not over + 5 s
  // The window ends at second 60, so second 65 is the first at which it may be rolled up.
  auto plans = vantorell::ComputeRollupPlans(events, window + 65, 10, true);
  ASSERT_EQ(plans.size(), 1u);  // the 9-event bucket gives nothing
  const RollupPlan& p = plans[0];
  EXPECT_EQ(p.rollup.count, 10);
  // The three lowest ids are kept as exemplars whatever the input order, and the other seven (94
  // to 100) are covered. Of the three only 92 has a uid, so the uid list is shorter than the id
  // list.
  EXPECT_EQ(p.exemplar_ids, (std::vector<int64_t>{91, 92, 93}));
  EXPECT_EQ(p.covered_ids.size(), 7u);
  EXPECT_EQ(p.rollup.dropped_raw_count, 7);
  EXPECT_EQ(p.rollup.exemplar_event_uids, "[\"uid-92\"]");
  EXPECT_EQ(p.rollup.path_bucket, "/users/a/p/x");
  EXPECT_EQ(p.rollup.window_start, "2026-01-01T00:00:00Z");
  EXPECT_EQ(p.rollup.window_end, "2026-01-01T00:01:00Z");
  EXPECT_EQ(p.rollup.rollup_uid.size(), 36u);
}

TEST(Rollup, SixHundredFoldersGiveCappedBucketsAndOneOverflow) {
  std::vector<EventRecord> events;
  for (int i = 0; i < 600; ++i) {
    EventRecord e = MakeEvent("file_logged", "logged", "2026-01-01T00:00:10Z");
    e.id = i + 1;
    e.target_path = "/d" + std::to_string(i) + "/f";
    events.push_back(e);
  }
  // A minimum count of 1 lets each single-event folder give a plan of its own.
  auto plans = vantorell::ComputeRollupPlans(events, 1767225600 + 100, 1, true);
  // 512 folders get their own bucket and the remaining 600 - 512 = 88 events share the overflow,
  // which comes last. Folders keep the order in which they were met: sorted as text, "/d99" would
  // stand where "/d511" does.
  ASSERT_EQ(plans.size(), 513u);
  EXPECT_EQ(plans[511].rollup.path_bucket, "/d511");
  EXPECT_EQ(plans[512].rollup.path_bucket, "~overflow");
  EXPECT_EQ(plans[512].rollup.count, 88);
}

TEST(Rollup, BodyInsertsStoredUidsOnlyWhenValid) {
  RollupRecord ok;
  ok.rollup_uid = "r1";
  ok.exemplar_event_uids = "[\"a\",\"b\"]";
  RollupRecord broken = ok;
  broken.exemplar_event_uids = "[\"a\",";  // damaged stored text
  RollupRecord empty = ok;
  empty.exemplar_event_uids = "";
  RollupRecord object = ok;
  object.exemplar_event_uids = "{}";
  // Only the first holds a JSON array. Cut-off text, empty text and an object must each become an
  // empty array, so that one damaged row cannot spoil the whole body.
  const RollupRecord all[] = {ok, broken, empty, object};
  int32_t included = 0;
  const std::string body = vantorell::SerializeRollupBatchLimited("dev", all, 4, kReportBodyMaxBytes, &included);
  EXPECT_EQ(included, 4);
  auto d = Parse(body);
  EXPECT_EQ(d["rollups"][0]["exemplar_event_uids"].Size(), 2u);
  for (int i = 1; i < 4; ++i) {
    EXPECT_TRUE(d["rollups"][i]["exemplar_event_uids"].IsArray());
    EXPECT_EQ(d["rollups"][i]["exemplar_event_uids"].Size(), 0u);
  }
  // The first roll-up always goes, even above the cap.
  EXPECT_NE(vantorell::SerializeRollupBatchLimited("dev", all, 4, 10, &included).find("r1"), std::string::npos);
  EXPECT_EQ(included, 1);
}

TEST_F(StoreTest, RollupRunEndToEnd) {
  for (int i = 0; i < 12; ++i) ASSERT_EQ(store_.InsertEvent(MakeEvent("file_logged", "logged", "2026-01-01T00:00:05Z")), 0);
  ASSERT_EQ(store_.InsertEvent(MakeEvent("file_denied", "denied", "2026-01-01T00:00:05Z")), 0);
  std::vector<EventRecord> candidates;
  const int64_t now = 1767225600 + 3600;
  ASSERT_EQ(store_.GetRollupEligibleEvents(now, 10000, candidates), 0);
  EXPECT_EQ(candidates.size(), 12u);  // denials never roll up
  auto plans = vantorell::ComputeRollupPlans(candidates, now, 10, true);
  ASSERT_EQ(plans.size(), 1u);
  ASSERT_EQ(store_.FlushRollupPlan(plans[0]), 0);
  // 12 events less the 3 exemplars leave 9 marked as covered by the roll-up.
  EXPECT_EQ(QueryInt(store_, "SELECT COUNT(*) FROM event WHERE uploaded=3"), 9);
  std::vector<RollupRecord> pending;
  ASSERT_EQ(store_.GetPendingRollups(200, pending), 0);
  ASSERT_EQ(pending.size(), 1u);
  auto d = Parse(vantorell::SerializeRollupBatchLimited("dev", pending.data(), 1, kReportBodyMaxBytes, nullptr));
  EXPECT_EQ(d["rollups"][0]["count"].GetInt(), 12);
  // MakeEvent sets no uid, as the plan test shows, so these three come from the store.
  EXPECT_EQ(d["rollups"][0]["exemplar_event_uids"].Size(), 3u);
}
