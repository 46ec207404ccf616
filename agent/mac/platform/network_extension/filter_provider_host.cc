/*
 * Drives a filter provider, passing it flows and reports on one serial queue while callers wait.
 * The set of flows that asked for reports links the two deliveries: a verdict adds or removes a
 * flow, and a report is passed on only for a flow in the set.
 */
#include "platform/network_extension/filter_provider_host.h"

namespace vantorell::mac {

FilterProviderHost::FilterProviderHost(FilterDataProviderBase& provider) : provider_(provider) {}

FilterProviderHost::~FilterProviderHost() {
  if (running_) Stop();
}

bool FilterProviderHost::Start() {
  bool ok = true;
  // The completion writes to a local, so the provider must call it before StartFilter returns.
  provider_.StartFilter([&](std::optional<std::string> error) { ok = !error.has_value(); });
  running_ = ok;
  return ok;
}

void FilterProviderHost::Stop() {
  // Let callbacks already handed over finish first.
  callbacks_.Sync([] {});
  provider_.StopFilter(0, [] {});
  running_ = false;
}

NewFlowVerdict FilterProviderHost::DeliverNewFlow(const FilterFlow& flow) {
  NewFlowVerdict verdict;
  callbacks_.Sync([&] { verdict = provider_.HandleNewFlow(flow); });
  std::lock_guard<std::mutex> lock(mu_);
  if (verdict.should_report) {
    reporting_.insert(flow.identifier);
  } else {
    reporting_.erase(flow.identifier);
  }
  return verdict;
}

bool FilterProviderHost::DeliverReport(const FilterReport& report) {
  if (!report.flow) return false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (reporting_.count(report.flow->identifier) == 0) return false;
    // Removed before the hand-over: this closing report is still delivered, later ones are
    // refused.
    if (report.event == kReportEventFlowClosed) reporting_.erase(report.flow->identifier);
  }
  callbacks_.Sync([&] { provider_.HandleReport(report); });
  return true;
}

}  // namespace vantorell::mac
