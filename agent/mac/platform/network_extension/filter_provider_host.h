// The system side of a content filter: starts and stops the provider, hands
// it new flows and reports on one serial callback queue, and delivers a
// report only for a flow whose verdict asked for one. The provider's own
// poll timer runs on the main queue (MainQueue()).
#pragma once

#include <mutex>
#include <unordered_set>

#include "platform/network_extension/dispatch.h"
#include "platform/network_extension/filter_flow.h"

namespace vantorell::mac {

class FilterProviderHost {
 public:
  explicit FilterProviderHost(FilterDataProviderBase& provider);
  ~FilterProviderHost();  // stops the provider when still running

  // Starts the filter; false when the provider completed with an error.
  bool Start();
  void Stop();
  bool running() const { return running_; }

  // Hands a new flow to the provider and waits for its verdict.
  NewFlowVerdict DeliverNewFlow(const FilterFlow& flow);
  // Hands a report to the provider when the flow's verdict asked for
  // reports; false when the report was not delivered. A flow-closed report
  // ends the flow's reporting.
  bool DeliverReport(const FilterReport& report);

  DispatchQueue& callback_queue() { return callbacks_; }

 private:
  FilterDataProviderBase& provider_;
  DispatchQueue callbacks_{"filter-callbacks"};
  bool running_ = false;
  std::mutex mu_;
  std::unordered_set<FlowUuid, FlowUuidHash> reporting_;
};

}  // namespace vantorell::mac
