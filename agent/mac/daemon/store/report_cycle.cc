#include "daemon/store/report_cycle.h"

#include <algorithm>

#include "daemon/core/base/logger.h"
#include "daemon/store/didizode_config.h"
#include "daemon/store/event_rollup.h"

namespace vantorell {

bool IsTerminalRejection(int32_t included, int http_status, std::string_view body) {
  if (included != 1) return false;
  if (http_status == 413) return true;
  return http_status == 400 && body.find("\"index\"") != std::string_view::npos;
}

ReportCycle::ReportCycle(DidizodeConfig& store, IReportUploader& uploader, std::string device_uid)
    : store_(store), uploader_(uploader), device_uid_(std::move(device_uid)) {}

namespace {

template <typename Record>
std::vector<int64_t> LeadingIds(const std::vector<Record>& records, int32_t count) {
  std::vector<int64_t> ids;
  const size_t n = std::min(records.size(), static_cast<size_t>(std::max<int32_t>(count, 0)));
  ids.reserve(n);
  for (size_t i = 0; i < n; ++i) ids.push_back(records[i].id);
  return ids;
}

}  // namespace

int ReportCycle::Run(const ReportSettings& settings, int64_t now) {
  AggregateRollups(settings, now);
  UploadRollups();

  std::vector<EventRecord> pending;
  const int batch = std::clamp<int32_t>(settings.event_batch_size, 1, 2000);
  int rc = settings.event_rollup_enabled ? store_.GetPendingEventsWithRollupHold(batch, now, pending)
                                         : store_.GetPendingEvents(batch, pending);
  if (rc != 0 || pending.empty()) {
    ReplayDrain(settings);
    return rc;
  }

  UploadAnswer answer = uploader_.ReportEvents(device_uid_, pending, settings.local_policy_audit_upload);
  int result = answer.result;
  if (result == 0) {
    if (answer.included > 0) store_.MarkEventsUploaded(LeadingIds(pending, answer.included));
  } else if (IsTerminalRejection(answer.included, answer.http_status, answer.body)) {
    const long long id = static_cast<long long>(pending.front().id);
    if (store_.MarkEventTerminal(pending.front().id) == 0) {
      log_printf("Event %lld rejected terminally (http %d), marking uploaded=4\n", id, answer.http_status);
    } else {
      log_printf("Event %lld rejected terminally (http %d) but MarkEventTerminal failed; row stays pending\n", id,
                 answer.http_status);
    }
    result = 0;
  } else {
    log_printf("Event report failed (rc=%d, http_status=%d), will retry\n", answer.result, answer.http_status);
  }
  ReplayDrain(settings);
  return result;
}

void ReportCycle::AggregateRollups(const ReportSettings& settings, int64_t now) {
  if (!settings.event_rollup_enabled) return;
  std::vector<EventRecord> candidates;
  if (store_.GetRollupEligibleEvents(now, kMaxRollupCandidates, candidates) != 0 || candidates.empty()) return;
  const int64_t min_count = std::clamp<int64_t>(settings.event_rollup_min_count, 2, 10000);
  for (const RollupPlan& plan : ComputeRollupPlans(candidates, now, min_count, true)) {
    if (int rc = store_.FlushRollupPlan(plan); rc != 0) {
      log_printf("rollup: flush failed rc=%d window=%s bucket=%s\n", rc, plan.rollup.window_start.c_str(),
                 plan.rollup.path_bucket.c_str());
    }
  }
}

void ReportCycle::UploadRollups() {
  std::vector<RollupRecord> rollups;
  if (store_.GetPendingRollups(kMaxRollupsPerUpload, rollups) != 0 || rollups.empty()) return;
  UploadAnswer answer = uploader_.ReportRollups(device_uid_, rollups);
  if (answer.result == 0) {
    if (answer.included > 0) store_.MarkRollupsUploaded(LeadingIds(rollups, answer.included));
  } else if (IsTerminalRejection(answer.included, answer.http_status, answer.body)) {
    log_printf("Rollup %s rejected terminally (http %d); reverting covered rows to raw\n",
               rollups.front().rollup_uid.c_str(), answer.http_status);
    if (store_.MarkRollupTerminal(rollups.front().rollup_uid) != 0) {
      log_printf("MarkRollupTerminal failed; rollup stays pending and retries\n");
    }
  } else {
    log_printf("Rollup report failed (rc=%d, http=%d), will retry\n", answer.result, answer.http_status);
  }
}

void ReportCycle::ReplayDrain(const ReportSettings& settings) {
  std::vector<DidizodeConfig::RawPullRecord> pulls;
  if (store_.GetRawPulls(pulls) != 0) return;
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
  UploadAnswer answer = uploader_.ReportEvents(device_uid_, rows, settings.local_policy_audit_upload);
  if (answer.result != 0 || answer.included <= 0) return;  // rows stay marked; the next pass retries
  store_.MarkEventsUploaded(LeadingIds(rows, answer.included));
  store_.AddRawPullRowsSent(uid, answer.included);
  if (static_cast<size_t>(answer.included) == rows.size()) {
    std::vector<EventRecord> probe;
    if (store_.GetReplayEvents(1, probe) == 0 && probe.empty()) {
      store_.SetRawPullStatus(uid, "done");
      log_printf("raw_pull complete: %s rows=%lld\n", uid.c_str(), sent_before + answer.included);
    }
  }
}

}  // namespace vantorell
