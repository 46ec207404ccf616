/*
 * Builds the upload pass that runs one report cycle over the event store through the
 * management-server client. Each pass makes its own uploader and cycle around the client it is
 * given; the uploader gathers the client's out-parameters into one UploadAnswer, and only the
 * pacing is kept between passes.
 */
#include "daemon/orvaned/report_wiring.h"

#include <memory>

#include "daemon/server_link/policy_sync.h"
#include "daemon/store/report_cycle.h"

namespace vantorell {
namespace {

class PolicySyncUploader : public IReportUploader {
 public:
  explicit PolicySyncUploader(PolicySync& client) : client_(client) {}

  UploadAnswer ReportEvents(const std::string& device_uid, const std::vector<EventRecord>& events,
                            bool local_policy_audit_upload) override {
    UploadAnswer answer;
    // The client writes the count through a pointer to int; it stays 0 if the client sets nothing.
    int included = 0;
    answer.result = client_.ReportEvents(device_uid.c_str(), events, local_policy_audit_upload, &included,
                                         &answer.http_status, &answer.body, &answer.retry_after_seconds);
    answer.included = included;
    return answer;
  }

  UploadAnswer ReportRollups(const std::string& device_uid, const std::vector<RollupRecord>& rollups) override {
    UploadAnswer answer;
    int included = 0;
    answer.result = client_.ReportRollups(device_uid.c_str(), rollups, &included, &answer.http_status, &answer.body,
                                          &answer.retry_after_seconds);
    answer.included = included;
    return answer;
  }

 private:
  PolicySync& client_;
};

}  // namespace

ReportPass MakeReportPass(DidizodeConfig& store) {
  // A server's Retry-After outlives the pass that received it.
  auto pacing = std::make_shared<ReportPacing>();
  // The store is held by reference, while copies of the returned function share one pacing.
  return [&store, pacing](PolicySync& client, const std::string& device_uid, const ReportSettings& settings,
                          int64_t now) {
    PolicySyncUploader uploader(client);
    ReportCycle cycle(store, uploader, device_uid, pacing.get());
    return cycle.Run(settings, now);
  };
}

}  // namespace vantorell
