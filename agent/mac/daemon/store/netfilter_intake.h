// The daemon's filter-event intake as one piece: the intake's clock and the
// event-file reader over the event store, behind the daemon's reader seam.
// The clock is destroyed before the reader, so no backstop task outlives it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "daemon/core/base/daemon_seams.h"
#include "daemon/store/didizode_config.h"
#include "daemon/store/netfilter_clock.h"
#include "daemon/store/netfilter_event_reader.h"

namespace vantorell::netfilter {

struct NetfilterIntakeHooks {
  DidizodeConfig* store = nullptr;
  // Live event stream; may be empty.
  NetfilterEventReader::EventBroadcast broadcast;
  // Upload-state decoration of each row; may be empty.
  NetfilterEventReader::RecordStamp record_stamp;
  std::function<bool()> org_policy_active;
  std::function<void(const std::string&)> defer_org_row;
  // Event files whose event could not be stored; may be empty.
  std::function<void(uint64_t count)> events_not_stored;
  // The container; NetfilterEventReader::DefaultContainerUrl when empty.
  NetfilterEventReader::ContainerResolver container_resolver;
};

class NetfilterIntake final : public vantorell::IFilterEventReader {
 public:
  explicit NetfilterIntake(NetfilterIntakeHooks hooks);
  ~NetfilterIntake() override;

  int Start() override;
  void Stop() override;
  std::string ContainerPath() const override { return reader_->container_path(); }
  void EmitOrgUnavailableRowForCatchUp(const std::string& reason) override {
    reader_->EmitOrgUnavailableRowForCatchUp(reason);
  }

  NetfilterEventReader& reader() { return *reader_; }

 private:
  std::unique_ptr<NetfilterEventReader> reader_;
  std::unique_ptr<SystemClock> clock_;  // declared last: destroyed first
};

// The daemon's factory: rows go into `store` and live as the event row JSON,
// each row gets the daemon's upload state, event files that cannot be stored
// are counted through `events_not_stored`, and the container is the
// platform's. `store` must outlive the reader.
std::unique_ptr<vantorell::IFilterEventReader> MakeFilterEventReader(
    DidizodeConfig& store, const vantorell::FilterEventReaderContext& context,
    std::function<void(uint64_t count)> events_not_stored = {});

}  // namespace vantorell::netfilter
