// One upload pass of the team edition's main loop over the event store:
// fold routine events into roll-ups, upload pending roll-ups, upload the next
// batch of events, then feed the server's current raw pull with replayed
// rows. Which rows go and how each answer moves their upload state is
// decided here; the HTTP exchange is the uploader's.
//
// Upload states moved: event 0 -> 1 sent, 0 -> 4 rejected for good,
// 5 (raw-pull replay) -> 1; roll-up 0 -> 1, 0 -> 4 (its covered rows return
// to plain pending rows).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/base/report_settings.h"
#include "daemon/store/event_record.h"
#include "daemon/store/rollup_record.h"

class DidizodeConfig;

namespace vantorell {

inline constexpr int kMaxRollupsPerUpload = 200;
inline constexpr int kMaxRollupCandidates = 10000;

// What one upload call did. `result`: 0 success, -1 no client or transport
// failure, -2 HTTP 401, -3 any other status or an unreadable reply, -4 the
// daemon is stopping.
struct UploadAnswer {
  int result = -1;
  int32_t included = 0;  // records put into the body (a prefix of the list)
  int http_status = 0;
  std::string body;
  int64_t retry_after_seconds = 0;  // the reply's Retry-After; 0 when absent
};

// The longest wait a server's Retry-After can impose on the reports.
inline constexpr int64_t kMaxReportRetryAfterSeconds = 3600;

// Kept across passes: no report goes out before `not_before` (wall-clock
// seconds) after a server answered 429, 500 or 503 with a Retry-After.
struct ReportPacing {
  int64_t not_before = 0;
};

// The HTTP side of the report (the management-server client).
class IReportUploader {
 public:
  virtual ~IReportUploader() = default;
  virtual UploadAnswer ReportEvents(const std::string& device_uid, const std::vector<EventRecord>& events,
                                    bool local_policy_audit_upload) = 0;
  virtual UploadAnswer ReportRollups(const std::string& device_uid, const std::vector<RollupRecord>& rollups) = 0;
};

// A batch of exactly one record that the server refuses as too large (413)
// or as malformed naming a position (400 with "index" in the body): retrying
// can never succeed, so the record leaves the queue for good.
bool IsTerminalRejection(int32_t included, int http_status, std::string_view body);

// The part of a refused batch of `included` records worth sending next: the
// record a 400 names by its "index" alone, the front half after a 413 (or a
// 400 naming no usable index). Nothing when the refusal is of another kind
// or the batch held one record: the same batch would only be refused again.
struct BatchSlice {
  size_t offset = 0;
  size_t count = 0;
};
std::optional<BatchSlice> NarrowRefusedBatch(int32_t included, int http_status, std::string_view body);

class ReportCycle {
 public:
  // `pacing` (may be null) carries a server's Retry-After from pass to pass.
  ReportCycle(DidizodeConfig& store, IReportUploader& uploader, std::string device_uid,
              ReportPacing* pacing = nullptr);

  // One pass at wall-clock `now`: 0, the event upload's failure result, or
  // the store's code when the pending-event query failed. A roll-up upload
  // failure never changes the result. A refused batch is narrowed within the
  // pass (NarrowRefusedBatch) until it is sent or down to one record.
  int Run(const ReportSettings& settings, int64_t now);

  // The steps of Run, open for tests.
  void AggregateRollups(const ReportSettings& settings, int64_t now);
  void UploadRollups();
  void ReplayDrain(const ReportSettings& settings);

 private:
  int UploadEvents(const std::vector<EventRecord>& pending, const ReportSettings& settings);
  template <typename Record, typename Send, typename Sent, typename Terminal>
  UploadAnswer SendNarrowing(const std::vector<Record>& records, const char* what, Send send, Sent sent,
                             Terminal terminal);
  // One request through `send` (returning an UploadAnswer) unless a
  // server's Retry-After holds the reports back (nothing then); its answer's
  // Retry-After is noted.
  template <typename Send>
  std::optional<UploadAnswer> SendPaced(Send send);
  // True while a server's Retry-After still holds the reports back.
  bool Deferred() const;
  // Remembers a Retry-After of a 429, 500 or 503 answer.
  void NotePacing(const UploadAnswer& answer);

  DidizodeConfig& store_;
  IReportUploader& uploader_;
  std::string device_uid_;
  ReportPacing* pacing_;
  int64_t now_ = 0;
  bool stopped_ = false;  // an upload was cut short by the daemon's stop
};

}  // namespace vantorell
