/*
 * Moves pending records from the store to the uploader and records there which ones were accepted
 * or refused for good. Roll-ups and new events go through SendNarrowing, replayed rows straight
 * through SendPaced, the one place a request leaves. The steps share now_, fixed for the pass,
 * stopped_, which stays set once an upload answers -4, and the caller's pacing, which outlives the
 * pass. Run sets now_ before any step that sends, because the wait is judged against it.
 */
#include "daemon/store/report_cycle.h"

#include <rapidjson/document.h>

#include <algorithm>

#include "daemon/core/base/logger.h"
#include "daemon/store/didizode_config.h"
#include "daemon/store/event_rollup.h"
#include "shared/json/json_parse.h"

namespace vantorell {
namespace {

// The first non-negative integer "index" of a refusal body, looked for at the
// top and in the objects and arrays just below it (servers wrap their error
// details differently).
std::optional<uint64_t> FindIndex(const rapidjson::Value& value, int depth) {
  // An array uses up one level of depth just as an object does. From depth 2,
  // {"errors":[{"index":3}]} reaches the inner object at depth 0, where its own "index" is still
  // read, giving 3; one more level of nesting would not be searched.
  if (value.IsArray()) {
    for (const auto& item : value.GetArray()) {
      if (depth > 0) {
        if (auto found = FindIndex(item, depth - 1)) return found;
      }
    }
    return std::nullopt;
  }
  if (!value.IsObject()) return std::nullopt;
  auto member = value.FindMember("index");
  // A negative, fractional or quoted "index" does not match, and the search goes on in the nested
  // values.
  if (member != value.MemberEnd() && member->value.IsUint64()) return member->value.GetUint64();
  if (depth == 0) return std::nullopt;
  for (const auto& m : value.GetObject()) {
    if (auto found = FindIndex(m.value, depth - 1)) return found;
  }
  return std::nullopt;
}

}  // namespace

bool IsTerminalRejection(int32_t included, int http_status, std::string_view body) {
  // With more than one record in the body, the refusal does not prove which one is at fault, so
  // none may be given up.
  if (included != 1) return false;
  if (http_status == 413) return true;
  return http_status == 400 && body.find("\"index\"") != std::string_view::npos;
}

std::optional<BatchSlice> NarrowRefusedBatch(int32_t included, int http_status, std::string_view body) {
  if (included <= 1) return std::nullopt;
  const size_t sent = static_cast<size_t>(included);
  if (http_status == 400) {
    if (body.find("\"index\"") == std::string_view::npos) return std::nullopt;
    rapidjson::Document doc;
    if (vantorell::json::ParseJson(doc, std::string(body))) {
      // The index counts from zero within the records sent: 7 of 10 gives the slice {7, 1}. An
      // index of 10 is out of range and falls through to halving, as does a body that does not
      // parse.
      if (auto index = FindIndex(doc, 2); index && *index < sent) return BatchSlice{static_cast<size_t>(*index), 1};
    }
  } else if (http_status != 413) {
    return std::nullopt;
  }
  // At least two records were sent, so the half is never empty and is smaller than what was
  // refused, which makes the narrowing end: 5, then 2, then 1.
  return BatchSlice{0, sent / 2};
}

ReportCycle::ReportCycle(DidizodeConfig& store, IReportUploader& uploader, std::string device_uid,
                         ReportPacing* pacing)
    : store_(store), uploader_(uploader), device_uid_(std::move(device_uid)), pacing_(pacing) {}

bool ReportCycle::Deferred() const {
  if (pacing_ == nullptr || now_ >= pacing_->not_before) return false;
  // A wall clock set back must not stretch the wait past what was asked.
  if (pacing_->not_before - now_ > kMaxReportRetryAfterSeconds) {
    // With not_before at 10000 and the clock set back to 1000, the wait is cut from 9000 s to 3600
    // s, ending at 4600. The method is const, yet this changes the caller's ReportPacing, so the
    // shorter wait also holds for later passes.
    pacing_->not_before = now_ + kMaxReportRetryAfterSeconds;
  }
  return true;
}

void ReportCycle::NotePacing(const UploadAnswer& answer) {
  // Noted ahead of the pacing checks, so a stop is remembered even when there is no pacing object.
  if (answer.result == -4) stopped_ = true;
  if (pacing_ == nullptr || answer.retry_after_seconds <= 0) return;
  if (answer.http_status != 429 && answer.http_status != 500 && answer.http_status != 503) return;
  // Capping before the addition keeps a huge Retry-After from overflowing the sum below.
  const int64_t wait = std::min(answer.retry_after_seconds, kMaxReportRetryAfterSeconds);
  // A wait already noted is never shortened. As now_ does not advance during a pass, even a
  // one-second wait holds back the rest of the pass.
  pacing_->not_before = std::max(pacing_->not_before, now_ + wait);
  log_printf("Reports held back %lld s: the server answered %d with Retry-After\n", static_cast<long long>(wait),
             answer.http_status);
}

// Every request of the pass goes through here, so a Retry-After that one
// answer sets holds back every later send of the pass as well as the next
// passes.
template <typename Send>
std::optional<UploadAnswer> ReportCycle::SendPaced(Send send) {
  if (Deferred()) return std::nullopt;
  UploadAnswer answer = send();
  NotePacing(answer);
  return answer;
}

namespace {

template <typename Record>
std::vector<int64_t> LeadingIds(const std::vector<Record>& records, int32_t count) {
  std::vector<int64_t> ids;
  // A negative count gives no ids, and one beyond the list is cut to its length.
  const size_t n = std::min(records.size(), static_cast<size_t>(std::max<int32_t>(count, 0)));
  ids.reserve(n);
  for (size_t i = 0; i < n; ++i) ids.push_back(records[i].id);
  return ids;
}

}  // namespace

int ReportCycle::Run(const ReportSettings& settings, int64_t now) {
  now_ = now;
  // Folding needs no request, so it goes on even while the server holds the reports back.
  AggregateRollups(settings, now);
  // A held-back pass counts as success, not as a failed upload.
  if (Deferred()) return 0;
  UploadRollups();
  if (stopped_) return -4;

  std::vector<EventRecord> pending;
  const int batch = std::clamp<int32_t>(settings.event_batch_size, 1, 2000);
  int rc = settings.event_rollup_enabled ? store_.GetPendingEventsWithRollupHold(batch, now, pending)
                                         : store_.GetPendingEvents(batch, pending);
  if (rc == 0 && !pending.empty()) rc = UploadEvents(pending, settings);
  // Runs even after a failed event query or upload, and its own outcome does not reach rc.
  if (!stopped_) ReplayDrain(settings);
  return rc;
}

// Sends `records`; a refused batch is narrowed and sent again at once, so
// one bad record costs a few requests instead of holding back every record
// behind it. `send` posts a batch, `sent` marks an accepted prefix,
// `terminal` takes a lone refused record out of the queue. The answer that
// ended the attempt.
template <typename Record, typename Send, typename Sent, typename Terminal>
UploadAnswer ReportCycle::SendNarrowing(const std::vector<Record>& records, const char* what, Send send, Sent sent,
                                        Terminal terminal) {
  std::vector<Record> narrowed;
  // Points at the caller's list at first, so nothing is copied unless a batch is refused.
  const std::vector<Record>* batch = &records;
  for (;;) {
    std::optional<UploadAnswer> paced = SendPaced([&] { return send(*batch); });
    if (!paced) {  // held back: nothing sent, nothing failed
      UploadAnswer held;
      held.result = 0;
      return held;
    }
    UploadAnswer answer = std::move(*paced);
    // NarrowRefusedBatch slices within `included`, so capping it at the batch size keeps the
    // iterators below in range and front() valid for a lone refused record.
    answer.included = std::min<int32_t>(answer.included, static_cast<int32_t>(batch->size()));
    if (answer.result == 0) {
      // The ids come from the current batch, so a slice taken from the middle marks the right
      // rows. Records outside the slice stay pending for a later pass.
      if (answer.included > 0) sent(LeadingIds(*batch, answer.included));
      return answer;
    }
    if (IsTerminalRejection(answer.included, answer.http_status, answer.body)) {
      // `included` counts a prefix, so the lone record sent is the front one even if the batch is
      // longer. If 8 records all go into the body and each try gets a 413, the requests carry 8,
      // 4, 2 and 1 records; then the first is given up and the other seven wait.
      terminal(batch->front(), answer.http_status);
      answer.result = 0;
      return answer;
    }
    const auto slice = stopped_ ? std::nullopt : NarrowRefusedBatch(answer.included, answer.http_status, answer.body);
    if (!slice) return answer;
    log_printf("%s report refused (http %d) for %d records; sending %zu of them from position %zu\n", what,
               answer.http_status, answer.included, slice->count, slice->offset);
    const auto first = batch->begin() + static_cast<std::ptrdiff_t>(slice->offset);
    // Copied into a separate vector first, because from the second narrowing on `first` points
    // into `narrowed` itself.
    std::vector<Record> next(first, first + static_cast<std::ptrdiff_t>(slice->count));
    narrowed = std::move(next);
    batch = &narrowed;
  }
}

int ReportCycle::UploadEvents(const std::vector<EventRecord>& pending, const ReportSettings& settings) {
  const UploadAnswer answer = SendNarrowing(
      pending, "Event",
      [&](const std::vector<EventRecord>& batch) {
        return uploader_.ReportEvents(device_uid_, batch, settings.local_policy_audit_upload);
      },
      [&](const std::vector<int64_t>& ids) { store_.MarkEventsUploaded(ids); },
      [&](const EventRecord& event, int http_status) {
        const long long id = static_cast<long long>(event.id);
        if (store_.MarkEventTerminal(event.id) == 0) {
          log_printf("Event %lld rejected terminally (http %d), marking uploaded=4\n", id, http_status);
        } else {
          log_printf("Event %lld rejected terminally (http %d) but MarkEventTerminal failed; row stays pending\n", id,
                     http_status);
        }
      });
  if (answer.result != 0) {
    log_printf("Event report failed (rc=%d, http_status=%d), will retry\n", answer.result, answer.http_status);
  }
  return answer.result;
}

void ReportCycle::AggregateRollups(const ReportSettings& settings, int64_t now) {
  if (!settings.event_rollup_enabled) return;
  std::vector<EventRecord> candidates;
  if (store_.GetRollupEligibleEvents(now, kMaxRollupCandidates, candidates) != 0 || candidates.empty()) return;
  // A threshold below 2 is raised to 2, so a single event is never enough by setting.
  const int64_t min_count = std::clamp<int64_t>(settings.event_rollup_min_count, 2, 10000);
  for (const RollupPlan& plan : ComputeRollupPlans(candidates, now, min_count, true)) {
    // A plan that fails to flush is logged and the remaining plans are still tried.
    if (int rc = store_.FlushRollupPlan(plan); rc != 0) {
      log_printf("rollup: flush failed rc=%d window=%s bucket=%s\n", rc, plan.rollup.window_start.c_str(),
                 plan.rollup.path_bucket.c_str());
    }
  }
}

void ReportCycle::UploadRollups() {
  std::vector<RollupRecord> rollups;
  if (store_.GetPendingRollups(kMaxRollupsPerUpload, rollups) != 0 || rollups.empty()) return;
  // A failure here is only logged; a stop reaches Run through stopped_, not through a return
  // value.
  const UploadAnswer answer = SendNarrowing(
      rollups, "Rollup",
      [&](const std::vector<RollupRecord>& batch) { return uploader_.ReportRollups(device_uid_, batch); },
      [&](const std::vector<int64_t>& ids) { store_.MarkRollupsUploaded(ids); },
      [&](const RollupRecord& rollup, int http_status) {
        log_printf("Rollup %s rejected terminally (http %d); reverting covered rows to raw\n",
                   rollup.rollup_uid.c_str(), http_status);
        if (store_.MarkRollupTerminal(rollup.rollup_uid) != 0) {
          log_printf("MarkRollupTerminal failed; rollup stays pending and retries\n");
        }
      });
  if (answer.result != 0) {
    log_printf("Rollup report failed (rc=%d, http=%d), will retry\n", answer.result, answer.http_status);
  }
}

void ReportCycle::ReplayDrain(const ReportSettings& settings) {
  std::vector<DidizodeConfig::RawPullRecord> pulls;
  if (store_.GetRawPulls(pulls) != 0) return;
  // Only the first active pull is served, with at most one batch per pass.
  auto active = std::find_if(pulls.begin(), pulls.end(), [](const auto& p) { return p.status == "active"; });
  if (active == pulls.end()) return;
  const std::string uid = active->request_uid;
  const long long sent_before = static_cast<long long>(active->rows_sent);

  std::vector<EventRecord> rows;
  const int batch = std::clamp<int32_t>(settings.event_batch_size, 1, 2000);
  if (store_.GetReplayEvents(batch, rows) != 0) return;
  if (rows.empty()) {
    store_.SetRawPullStatus(uid, "done");
    log_printf("raw_pull complete: %s rows=%lld\n", uid.c_str(), sent_before);
    return;
  }
  const std::optional<UploadAnswer> paced =
      SendPaced([&] { return uploader_.ReportEvents(device_uid_, rows, settings.local_policy_audit_upload); });
  if (!paced) return;
  const UploadAnswer& answer = *paced;
  if (answer.result != 0 || answer.included <= 0) return;  // rows stay marked; the next pass retries
  store_.MarkEventsUploaded(LeadingIds(rows, answer.included));
  store_.AddRawPullRowsSent(uid, answer.included);
  // Only when the whole batch went out can the pull be finished. Probing for one more row closes
  // it in this pass instead of waiting for the next to find nothing.
  if (static_cast<size_t>(answer.included) == rows.size()) {
    std::vector<EventRecord> probe;
    if (store_.GetReplayEvents(1, probe) == 0 && probe.empty()) {
      store_.SetRawPullStatus(uid, "done");
      // sent_before was read before this batch was added, so 400 earlier rows and 100 now are
      // logged as 500.
      log_printf("raw_pull complete: %s rows=%lld\n", uid.c_str(), sent_before + answer.included);
    }
  }
}

}  // namespace vantorell
