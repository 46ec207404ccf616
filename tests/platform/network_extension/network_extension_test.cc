/*
 * Exercises flow identifiers, audit tokens, the host that carries flows and reports to a filter
 * provider, and a repeating timer on a dispatch queue. The provider's verdict on a new flow
 * decides whether later reports for that flow reach it, until a closing report ends the flow. The
 * timer test sets a slow tick against a short interval to catch ticks that overlap or outlive
 * cancellation.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/network_extension/audit_token.h"
#include "platform/network_extension/dispatch.h"
#include "platform/network_extension/filter_provider_host.h"

using namespace vantorell::mac;

TEST(FlowUuid, RoundTrip) {
  const auto u = FlowUuid::Parse("0d9b7a64-2c1e-4f3a-8b5d-6e7f8091a2b3");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->UpperText(), "0D9B7A64-2C1E-4F3A-8B5D-6E7F8091A2B3");
  EXPECT_FALSE(FlowUuid::Parse("0d9b7a64-2c1e-4f3a-8b5d-6e7f8091a2b"));
  // The length is right and only the first separator is wrong, so counting characters is not
  // enough to pass this.
  EXPECT_FALSE(FlowUuid::Parse("0d9b7a64x2c1e-4f3a-8b5d-6e7f8091a2b3"));
  EXPECT_FALSE(FlowUuid::Random() == FlowUuid::Random());
}

TEST(AuditToken, PidAndVersion) {
  const auto t = MakeAuditToken(-5, 0xDEADBEEF);
  EXPECT_EQ(AuditTokenToPid(t), -5);
  EXPECT_EQ(AuditTokenToPidVersion(t), 0xDEADBEEFu);
}

namespace {
class RecordingProvider : public FilterDataProviderBase {
 public:
  void StartFilter(const std::function<void(std::optional<std::string>)>& done) override { done(std::nullopt); }
  void StopFilter(int, const std::function<void()>& done) override { done(); }
  NewFlowVerdict HandleNewFlow(const FilterFlow& flow) override {
    on_queue = host->callback_queue().IsCurrent();
    // Both verdict fields get the same value: true for TCP (6), false for UDP (17).
    return {flow.socket_protocol == 6, flow.socket_protocol == 6};
  }
  void HandleReport(const FilterReport& report) override { reports.push_back(report.event); }
  FilterProviderHost* host = nullptr;
  bool on_queue = false;
  std::vector<int> reports;
};
}  // namespace

TEST(FilterProviderHost, ReportsOnlyForFlowsThatAsked) {
  RecordingProvider provider;
  FilterProviderHost host(provider);
  // Set before any flow is delivered, since HandleNewFlow reads the queue through this pointer.
  provider.host = &host;
  ASSERT_TRUE(host.Start());
  FilterFlow asks;
  asks.identifier = FlowUuid::Random();
  asks.socket_protocol = 6;
  FilterFlow silent = asks;
  silent.identifier = FlowUuid::Random();
  silent.socket_protocol = 17;
  EXPECT_TRUE(host.DeliverNewFlow(asks).should_report);
  EXPECT_TRUE(provider.on_queue);
  EXPECT_FALSE(host.DeliverNewFlow(silent).should_report);
  EXPECT_TRUE(host.DeliverReport({asks, kReportEventStatistics}));
  EXPECT_FALSE(host.DeliverReport({silent, kReportEventStatistics}));
  EXPECT_TRUE(host.DeliverReport({asks, kReportEventFlowClosed}));
  EXPECT_FALSE(host.DeliverReport({asks, kReportEventStatistics}));  // closed
  EXPECT_EQ(provider.reports, (std::vector<int>{kReportEventStatistics, kReportEventFlowClosed}));
  host.Stop();
}

TEST(DispatchTimer, TicksOneAtATimeAndStopsOnCancel) {
  DispatchQueue queue("t");
  std::atomic<int> ticks{0}, running{0}, overlap{0};
  {
    DispatchTimer timer(queue, std::chrono::milliseconds(0), std::chrono::milliseconds(1), [&] {
      // The old count is tested: above zero, another tick is still in the body. Sleeping 3 ms
      // against a 1 ms interval gives an overlap room to show.
      if (running++ > 0) ++overlap;
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      ++ticks;
      --running;
    });
    while (ticks < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    timer.Cancel();
  }
  // Read after the cancel, then again 20 intervals later: a tick still pending would raise it.
  const int after = ticks;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ticks, after);
  EXPECT_EQ(overlap, 0);
}
