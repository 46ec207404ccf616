// The raw-pull side of the policy sync: the finished pull reported in the
// request, its deletion once the server has stored the result, and the
// acceptance, expiry and withdrawal of the server's requests.
#include "daemon/core/base/logger.h"
#include "daemon/core/diverori_deduve.h"
#include "shared/json/json_text.h"

namespace {

// Moves a raw pull through its stored row: a server request is accepted, an active pull that runs
// out, is withdrawn or is replaced turns expired, and a done or expired one is reported until the
// server confirms storing it. Each reply is reconciled before its request is accepted, so an old
// pull is closed before a new window is marked.
constexpr int64_t kRawPullLifetimeSeconds = 86400;
constexpr int kRawPullRowLimit = 10000;

}  // namespace

// Reports the first finished pull in the store's order; others wait for later syncs. An empty uid
// tells the caller that nothing was reported.
std::string DiveroriDeduve::RawPullResultForSync(std::string* request_uid) {
  request_uid->clear();
  std::vector<vantorell::RawPullRow> pulls;
  if (event_store_->GetRawPulls(pulls) != 0) return std::string();
  for (const auto& pull : pulls) {
    if (pull.status != "done" && pull.status != "expired") continue;
    vantorell::json::JsonWriter w;
    w.BeginObject();
    w.Key("request_uid").String(pull.request_uid);
    w.Key("status").String(pull.status);
    w.Key("rows").Int(pull.rows_sent);
    w.EndObject();
    *request_uid = pull.request_uid;
    return w.Take();
  }
  return std::string();
}

void DiveroriDeduve::HandleSyncedRawPull(const vantorell::SyncPolicyRequest& request,
                                         const std::string& reported_uid,
                                         const vantorell::SyncPolicyResponse& reply) {
  // Without both the shipped flag and the server's confirmation the row stays, so the result is
  // reported again.
  if (!reported_uid.empty() && request.raw_pull_result_shipped && reply.has_raw_pull_result_ack &&
      reply.raw_pull_result_stored) {
    event_store_->DeleteRawPull(reported_uid);
  }
  const int64_t now = WallNow();
  if (!reply.has_raw_pull) {
    ReconcileRawPullState(now, RawPullSyncView::kAbsent, std::string());
    return;
  }
  ReconcileRawPullState(now, RawPullSyncView::kPresent, reply.raw_pull_request_uid);
  bool accepted = false;
  int64_t marked = 0;
  // Accepted at 1000, a pull expires at 87400.
  if (event_store_->AcceptRawPull(reply.raw_pull_request_uid, reply.raw_pull_from, reply.raw_pull_to,
                                  now + kRawPullLifetimeSeconds, accepted, marked, kRawPullRowLimit) == 0 &&
      accepted) {
    log_printf("raw_pull accepted: %s window=[%s..%s] marked=%lld\n", reply.raw_pull_request_uid.c_str(),
               reply.raw_pull_from.c_str(), reply.raw_pull_to.c_str(), static_cast<long long>(marked));
  }
}

void DiveroriDeduve::ReconcileRawPullState(int64_t now, RawPullSyncView view, const std::string& request_uid) {
  std::vector<vantorell::RawPullRow> pulls;
  // A failed read must not pass for an empty list, which would revert the rows of a pull still
  // active.
  if (event_store_->GetRawPulls(pulls) != 0) return;
  bool active_left = false;
  for (const auto& pull : pulls) {
    if (pull.status != "active") continue;
    const char* why = nullptr;
    // Tested first, so a pull runs out even when no server answers.
    if (now >= pull.expires_at) {
      why = "expired locally";
    } else if (view == RawPullSyncView::kNoReply) {
      // No server has spoken yet this run: the pull stays until one does.
    } else if (view == RawPullSyncView::kAbsent) {
      why = "withdrawn by server";
    } else if (pull.request_uid != request_uid) {
      why = "superseded";
    }
    if (why == nullptr) {
      active_left = true;
      continue;
    }
    // Whatever the reason, the status becomes expired, which RawPullResultForSync then reports.
    event_store_->SetRawPullStatus(pull.request_uid, "expired");
    log_printf("raw_pull %s: %s\n", why, pull.request_uid.c_str());
  }
  // The revert names no pull, so it waits until none is active.
  if (!active_left) {
    int64_t changed = 0;
    if (event_store_->RevertReplayRows(changed) == 0 && changed > 0) {
      log_printf("raw_pull revert: %lld rows returned to spool\n", static_cast<long long>(changed));
    }
  }
  int64_t purged = 0;
  if (event_store_->PurgeStaleRawPulls(now, purged) == 0 && purged > 0) {
    log_printf("raw_pull purged stale: %lld rows\n", static_cast<long long>(purged));
  }
}
