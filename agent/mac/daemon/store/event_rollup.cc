/*
 * Condenses stored events into one summary per minute and per combination of type, action, source,
 * rule and directory prefix, and writes such summaries as JSON. Planning parses each timestamp,
 * groups the events in an ordered map, folds a minute's surplus groups together, then drops groups
 * that are too small. Each plan keeps its three lowest event ids as exemplars and lists the others
 * as covered. Planning only reads the candidates and returns the plans.
 */
#include "daemon/store/event_rollup.h"

#include <algorithm>
#include <limits>
#include <map>
#include <tuple>

#include "daemon/store/json_batch.h"
#include "daemon/store/json_field.h"
#include "shared/json/json_text.h"
#include "shared/time/utc_text.h"
#include "shared/uuid/uuid.h"

namespace vantorell {

namespace {

// Reads exactly n bytes with no length check of its own, so the caller checks the text's size
// first. Signs and spaces fail, as they are not digits.
bool Digits(const char* p, int n, int& value) {
  value = 0;
  for (int i = 0; i < n; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
    value = value * 10 + (p[i] - '0');
  }
  return true;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The window is compared first, so a map with this key holds each minute's buckets side by side in
// time order. The walk in ComputeRollupPlans relies on that.
struct BucketKey {
  int64_t window = 0;
  std::string event_type, action, source, matched_rule_id, path_bucket;
  bool operator<(const BucketKey& o) const {
    return std::tie(window, event_type, action, source, matched_rule_id, path_bucket) <
           std::tie(o.window, o.event_type, o.action, o.source, o.matched_rule_id, o.path_bucket);
  }
};

// Holds pointers into the caller's candidate vector, which must stay unchanged while buckets
// exist. min_id starts at the largest value so that the first Add replaces it.
struct BucketAcc {
  std::vector<const EventRecord*> events;
  int64_t min_id = std::numeric_limits<int64_t>::max();
  void Add(const EventRecord* e) {
    events.push_back(e);
    min_id = std::min(min_id, e->id);
  }
};

std::string Prefix(const std::string& s, size_t n) { return s.size() <= n ? s : s.substr(0, n); }

std::string FormatOrEpoch(int64_t secs) {
  char buf[32];
  return vantorell::utc_text::Format(secs, buf, sizeof buf) ? std::string(buf)
                                                            : std::string("1970-01-01T00:00:00Z");
}

}  // namespace

// Days since 1970-01-01, counted in years that start in March so that a leap day comes last. For
// 1970-01-01 the year becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 -
// 719468 = 0.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Division truncates toward zero, so a negative year is shifted by 399 first to round down to
  // its era.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool ParseIso8601Utc(const char* text, int64_t* out) {
  if (!text || !out) return false;
  const std::string_view s(text);
  // The exact length makes every fixed offset read below valid.
  if (s.size() != 20) return false;
  int y, mo, d, h, mi, se;
  if (!Digits(text, 4, y) || s[4] != '-' || !Digits(text + 5, 2, mo) || s[7] != '-' || !Digits(text + 8, 2, d) ||
      s[10] != 'T' || !Digits(text + 11, 2, h) || s[13] != ':' || !Digits(text + 14, 2, mi) || s[16] != ':' ||
      !Digits(text + 17, 2, se) || s[19] != 'Z')
    return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mo < 1 || mo > 12) return false;
  const int month_days = kDays[mo - 1] + (mo == 2 && IsLeap(y) ? 1 : 0);
  // Second 60 is accepted for leap seconds and counts into the next minute: 12:00:60 gives the
  // same value as 12:01:00.
  if (d < 1 || d > month_days || h > 23 || mi > 59 || se > 60) return false;
  *out = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60 + se;
  return true;
}

// Drops the last path component and keeps at most four leading ones: /a/b/c/d/e/file gives
// /a/b/c/d. A file directly under the root gives "/", and a path without a slash gives an empty
// bucket.
std::string ComputePathBucket(std::string_view path, bool lower_case) {
  const size_t last = path.rfind('/');
  if (path.empty() || last == std::string_view::npos) return std::string();
  const std::string_view parent = path.substr(0, last);
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (start <= parent.size() && pieces.size() < 4) {
    size_t end = parent.find('/', start);
    if (end == std::string_view::npos) end = parent.size();
    // Repeated slashes yield empty pieces, which are skipped and do not use up one of the four
    // places.
    if (end > start) pieces.push_back(parent.substr(start, end - start));
    start = end + 1;
  }
  std::string bucket = path[0] == '/' ? "/" : "";
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i) bucket.push_back('/');
    bucket.append(pieces[i]);
  }
  if (bucket.size() > 1024) bucket.resize(1024);
  // Only ASCII letters are folded; other bytes stay as they are.
  if (lower_case)
    for (char& c : bucket)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return bucket;
}

std::vector<RollupPlan> ComputeRollupPlans(const std::vector<EventRecord>& candidates, int64_t now, int64_t min_count,
                                           bool lower_case_buckets) {
  std::map<BucketKey, BucketAcc> buckets;
  for (const auto& e : candidates) {
    int64_t t = 0;
    if (!ParseIso8601Utc(e.timestamp.c_str(), &t)) continue;
    const int64_t window = (t / 60) * 60;
    // A minute is taken only once it ended at least 5 seconds ago, leaving time for late events.
    // The window 120 to 180 is skipped at now = 184 and taken at 185.
    if (window + 60 > now - 5) continue;
    // Events that differ only beyond these prefix lengths share a bucket.
    BucketKey key{window, Prefix(e.event_type, 64), Prefix(e.action, 16), e.source, Prefix(e.matched_rule_id, 4096),
                  ComputePathBucket(e.target_path, lower_case_buckets)};
    buckets[std::move(key)].Add(&e);
  }

  struct Entry {
    BucketKey key;
    BucketAcc acc;
  };
  std::vector<Entry> result;
  auto it = buckets.begin();
  while (it != buckets.end()) {
    const int64_t window = it->first.window;
    std::vector<std::map<BucketKey, BucketAcc>::iterator> in_window;
    for (; it != buckets.end() && it->first.window == window; ++it) in_window.push_back(it);
    // Buckets with the lowest first id come first, and these keep their own entry when the window
    // has too many.
    std::stable_sort(in_window.begin(), in_window.end(),
                     [](const auto& a, const auto& b) { return a->second.min_id < b->second.min_id; });
    std::map<BucketKey, BucketAcc> overflow;
    for (size_t i = 0; i < in_window.size(); ++i) {
      if (i < kRollupBucketsPerWindow) {
        result.push_back(Entry{in_window[i]->first, std::move(in_window[i]->second)});
        continue;
      }
      // Surplus buckets lose their path but keep type, action, source and rule, so a window can
      // end up with one extra entry for each such combination.
      BucketKey okey = in_window[i]->first;
      okey.path_bucket = std::string(kRollupOverflowBucket);
      BucketAcc& acc = overflow[okey];
      for (const EventRecord* e : in_window[i]->second.events) acc.Add(e);
    }
    for (auto& [k, acc] : overflow) result.push_back(Entry{k, std::move(acc)});
  }
  // Overflow entries were appended after their window's regular ones; this puts them in id order
  // among them.
  std::stable_sort(result.begin(), result.end(), [](const Entry& a, const Entry& b) {
    if (a.key.window != b.key.window) return a.key.window < b.key.window;
    return a.acc.min_id < b.acc.min_id;
  });

  std::vector<RollupPlan> plans;
  for (auto& entry : result) {
    auto& events = entry.acc.events;
    // Checked after the overflow merge, so buckets too small alone can reach min_count together.
    // Events of a skipped bucket appear in no plan, as also happens when no uuid can be generated.
    if (static_cast<int64_t>(events.size()) < min_count) continue;
    char uuid[40];
    if (!vantorell::uuid::Generate(uuid, sizeof uuid)) continue;
    // Merged buckets are not in id order; sorting makes the exemplars the three lowest ids.
    std::stable_sort(events.begin(), events.end(),
                     [](const EventRecord* a, const EventRecord* b) { return a->id < b->id; });
    RollupPlan plan;
    RollupRecord& r = plan.rollup;
    json::JsonWriter uids;
    uids.BeginArray();
    std::string first_seen = events.front()->timestamp, last_seen = events.front()->timestamp;
    for (size_t i = 0; i < events.size(); ++i) {
      const EventRecord* e = events[i];
      if (i < 3) {
        plan.exemplar_ids.push_back(e->id);
        // An exemplar without a uid still takes one of the three places, so the uid array can be
        // shorter than exemplar_ids.
        if (!e->event_uid.empty()) uids.String(store_json::UntilNul(e->event_uid));
      } else {
        plan.covered_ids.push_back(e->id);
      }
      // Id order need not be time order, so both ends are tracked. Comparing text works because
      // every timestamp here parsed in the same fixed-width form.
      first_seen = std::min(first_seen, e->timestamp);
      last_seen = std::max(last_seen, e->timestamp);
    }
    uids.EndArray();
    r.rollup_uid = uuid;
    r.window_start = FormatOrEpoch(entry.key.window);
    r.window_end = FormatOrEpoch(entry.key.window + 60);
    r.event_type = entry.key.event_type;
    r.action = entry.key.action;
    r.source = entry.key.source;
    r.matched_rule_id = entry.key.matched_rule_id;
    r.path_bucket = entry.key.path_bucket;
    r.count = static_cast<int64_t>(events.size());
    r.first_seen = first_seen;
    r.last_seen = last_seen;
    r.exemplar_event_uids = uids.Take();
    // With 10 events, 3 are exemplars and 7 are counted here, matching covered_ids; with 3 or
    // fewer it is 0.
    r.dropped_raw_count = r.count - static_cast<int64_t>(plan.exemplar_ids.size());
    r.uploaded = 0;
    plans.push_back(std::move(plan));
  }
  return plans;
}

namespace {

void WriteRollupObject(json::JsonWriter& w, const RollupRecord& r) {
  using store_json::UntilNul;
  w.BeginObject();
  w.Key("rollup_uid").String(UntilNul(r.rollup_uid));
  w.Key("window_start").String(UntilNul(r.window_start));
  w.Key("window_end").String(UntilNul(r.window_end));
  w.Key("event_type").String(UntilNul(r.event_type));
  w.Key("action").String(UntilNul(r.action));
  w.Key("source").String(UntilNul(r.source));
  w.Key("matched_rule_id").String(UntilNul(r.matched_rule_id));
  w.Key("path_bucket").String(UntilNul(r.path_bucket));
  w.Key("count").Int(r.count);
  w.Key("first_seen").String(UntilNul(r.first_seen));
  w.Key("last_seen").String(UntilNul(r.last_seen));
  w.Key("dropped_raw_count").Int(r.dropped_raw_count);
  // Stored JSON goes in only after it parses (and is an array); else [].
  w.Key("exemplar_event_uids");
  const std::string_view uids = UntilNul(r.exemplar_event_uids);
  // Leading JSON whitespace is skipped before the bracket test; blank text finds no character and
  // takes the else branch.
  const size_t first = uids.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && uids[first] == '[') w.RawJsonOr(uids, "[]");
  else w.RawJsonOr("[]", "[]");
  w.EndObject();
}

}  // namespace

std::string SerializeRollupBatchLimited(const char* device_uid, const RollupRecord* rollups, int32_t count,
                                        uint64_t max_bytes, int32_t* included) {
  return store_json::SerializeBatchLimited(device_uid, "rollups", rollups, count, max_bytes, included,
                                           WriteRollupObject);
}

}  // namespace vantorell
