// Event files: one JSON file per flow event in the container's "events"
// folder, written under a ".tmp." name and renamed, so the daemon never sees
// half a file. Pending files are capped; refused events are counted and the
// count is reported at most once a minute as a drop-counter event.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "netfilter/filter_log.h"
#include "netfilter/netfilter_event_record.h"

namespace vantorell::netfilter {

using ContainerUrlProvider = std::function<std::optional<std::string>()>;
using WallClock = std::function<std::chrono::system_clock::time_point()>;

// The app-group container of the filter (shared by the writer and the
// heartbeat): the platform's location for "group.Q8MD4T7HXN.orvane.netfilter".
ContainerUrlProvider AppGroupContainerProvider();

class MaildirWriting {
 public:
  virtual ~MaildirWriting() = default;
  // True when the event file is in place under its final name.
  virtual bool WriteEvent(const NetfilterEventRecord& record) = 0;
  virtual void SetOrgActive(bool active) {}
};

class MaildirWriter final : public MaildirWriting {
 public:
  MaildirWriter(ContainerUrlProvider container, int64_t max_pending_events,
                WallClock now = [] { return std::chrono::system_clock::now(); });

  // The process-wide writer: app-group container, cap 5000, system clock.
  static MaildirWriter& Shared();

  bool WriteEvent(const NetfilterEventRecord& record) override;
  void SetOrgActive(bool active) override;

  int64_t dropped_event_count() const { return dropped_event_count_; }

 private:
  void MaybeEmitDropCounter();
  bool WriteDropCounterBypass(int64_t count);
  bool OrgActive();

  ContainerUrlProvider container_;
  WallClock now_;
  LogChannel log_{"maildir"};
  int64_t max_pending_events_;
  int64_t dropped_event_count_ = 0;
  std::chrono::system_clock::time_point last_drop_emission_time_;
  bool org_active_ = false;
  std::mutex org_active_mu_;
};

// Records every call; writes nothing.
class FakeMaildirWriter final : public MaildirWriting {
 public:
  bool WriteEvent(const NetfilterEventRecord& record) override {
    calls.push_back(record);
    return next_result;
  }
  void SetOrgActive(bool active) override { org_active_calls.push_back(active); }

  std::vector<NetfilterEventRecord> calls;
  bool next_result = true;
  std::vector<bool> org_active_calls;
};

// Nanoseconds since 1970, truncated; 0 before 1970.
uint64_t TimestampNs(std::chrono::system_clock::time_point t);

}  // namespace vantorell::netfilter
