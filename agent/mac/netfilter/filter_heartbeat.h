// The liveness file "status/heartbeat.json" in the container, rewritten
// every interval while the filter runs and removed when it stops. It says
// what the filter applies (shared/protocol/filter_heartbeat_format.h), and
// is rewritten at once when that changes.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "netfilter/filter_log.h"
#include "netfilter/maildir_writer.h"
#include "platform/network_extension/dispatch.h"
#include "shared/protocol/filter_heartbeat_format.h"

namespace vantorell::netfilter {

// What the filter applies, as its heartbeat tells it.
struct AppliedStateReport {
  orvane::protocol::FilterAppliedState state = orvane::protocol::FilterAppliedState::kNone;
  uint64_t version = 0;          // with kApplied and kWithheld
  // The size of the last state read, when it did not decode.
  std::optional<uint64_t> undecodable_bytes;
  // How the filter knows the AI tools, while it applies no state it decoded.
  std::optional<orvane::protocol::FilterAttribution> attribution;
  // With kApplied and kWithheld: what the state holds apart from its
  // version (orvane::protocol::NetworkStateDigest).
  std::string digest;
  friend bool operator==(const AppliedStateReport&, const AppliedStateReport&) = default;
};

// The heartbeat's content for `pid`.
std::string HeartbeatBody(int64_t pid, const AppliedStateReport& report);

class FilterHeartbeat {
 public:
  FilterHeartbeat(ContainerUrlProvider container, std::chrono::duration<double> interval);
  ~FilterHeartbeat();

  // The process-wide heartbeat: app-group container, every 30 s.
  static FilterHeartbeat& Shared();

  // Both run on the heartbeat's queue; the caller waits.
  void Start();
  void Stop();
  // What the filter applies from now on; written at once while started.
  void Report(const AppliedStateReport& report);

  int64_t logged_failures();

 private:
  bool WriteLocked();

  ContainerUrlProvider container_;
  std::chrono::nanoseconds interval_;
  LogChannel log_{"heartbeat"};
  AppliedStateReport report_;
  bool failure_logged_ = false;
  int64_t logged_failures_ = 0;
  mac::DispatchQueue queue_{"com.brantova.orvane.netfilter.heartbeat"};
  std::unique_ptr<mac::DispatchTimer> timer_;
};

}  // namespace vantorell::netfilter
