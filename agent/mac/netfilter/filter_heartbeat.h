// The liveness file "status/heartbeat.json" ({"pid":N}) in the container,
// rewritten every interval while the filter runs and removed when it stops.
#pragma once

#include <chrono>
#include <memory>

#include "netfilter/filter_log.h"
#include "netfilter/maildir_writer.h"
#include "platform/network_extension/dispatch.h"

namespace vantorell::netfilter {

class FilterHeartbeat {
 public:
  FilterHeartbeat(ContainerUrlProvider container, std::chrono::duration<double> interval);
  ~FilterHeartbeat();

  // The process-wide heartbeat: app-group container, every 30 s.
  static FilterHeartbeat& Shared();

  // Both run on the heartbeat's queue; the caller waits.
  void Start();
  void Stop();

  int64_t logged_failures();

 private:
  bool WriteLocked();

  ContainerUrlProvider container_;
  std::chrono::nanoseconds interval_;
  LogChannel log_{"heartbeat"};
  bool failure_logged_ = false;
  int64_t logged_failures_ = 0;
  mac::DispatchQueue queue_{"com.brantova.orvane.netfilter.heartbeat"};
  std::unique_ptr<mac::DispatchTimer> timer_;
};

}  // namespace vantorell::netfilter
