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
// failure, -2 HTTP 401, -3 any other status or an unreadable reply.
struct UploadAnswer {
  int result = -1;
  int32_t included = 0;  // records put into the body (a prefix of the list)
  int http_status = 0;
  std::string body;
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

class ReportCycle {
 public:
  ReportCycle(DidizodeConfig& store, IReportUploader& uploader, std::string device_uid);

  // One pass at wall-clock `now`: 0, the event upload's failure result, or
  // the store's code when the pending-event query failed. A roll-up upload
  // failure never changes the result.
  int Run(const ReportSettings& settings, int64_t now);

  // The steps of Run, open for tests.
  void AggregateRollups(const ReportSettings& settings, int64_t now);
  void UploadRollups();
  void ReplayDrain(const ReportSettings& settings);

 private:
  DidizodeConfig& store_;
  IReportUploader& uploader_;
  std::string device_uid_;
};

}  // namespace vantorell
