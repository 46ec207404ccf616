// The filter provider: the only code that speaks the content-filter
// platform. It turns platform flows into descriptors and identities, hands
// decisions to FilterCore, polls the filter configuration every 0.2 s for
// the compiled state and runs the heartbeat.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "netfilter/attribution_memory.h"
#include "netfilter/filter_core.h"
#include "netfilter/filter_heartbeat.h"
#include "netfilter/filter_log.h"
#include "platform/filter_config/filter_configuration_store.h"
#include "platform/network_extension/dispatch.h"
#include "platform/network_extension/filter_flow.h"
#include "platform/process/process_facts.h"

namespace vantorell::netfilter {

// Adapters that read platform objects.
namespace NEBoundary {
FlowDescriptor MakeDescriptor(const mac::FilterFlow& flow, bool idna_available);
// The host (a view into `endpoint`) and port; empty and 0 for no host endpoint.
std::pair<std::string_view, uint16_t> ParseHostPort(const mac::RemoteEndpoint& endpoint);
std::optional<std::pair<int32_t, uint64_t>> ExtractIdentity(const std::optional<std::vector<uint8_t>>& token);
}  // namespace NEBoundary

struct FilterProviderOptions {
  mac::PlatformVersion platform;
  std::shared_ptr<const mac::IProcessTable> process_table;  // /proc when empty
  std::string configuration_dir;                            // the default store when empty
  FilterHeartbeat* heartbeat = nullptr;                     // the shared one when null
  std::chrono::nanoseconds poll_period = std::chrono::milliseconds(200);
  mac::DispatchQueue* poll_queue = nullptr;                 // the main queue when null
  // Where the filter remembers the AI tools of the last state it decoded;
  // nothing is remembered when empty.
  ContainerUrlProvider container;
  // The clock a state that stays undecodable is said again by (once a
  // minute); the steady clock when empty.
  std::function<std::chrono::steady_clock::time_point()> clock;
};

class FilterDataProvider final : public mac::FilterDataProviderBase {
 public:
  // The shared writer.
  FilterDataProvider();
  explicit FilterDataProvider(MaildirWriting& writer, FilterProviderOptions options = {});
  ~FilterDataProvider() override;

  void StartFilter(const std::function<void(std::optional<std::string> error)>& completion) override;
  void StopFilter(int reason, const std::function<void()>& completion) override;
  mac::NewFlowVerdict HandleNewFlow(const mac::FilterFlow& flow) override;
  void HandleReport(const mac::FilterReport& report) override;

  // Reads the configuration and applies a changed payload.
  void ApplyCurrentCompiledState(const std::string& label);

  FilterCore& core() { return core_; }
  const std::optional<std::string>& last_applied_payload() const { return last_applied_payload_; }
  // What the filter applies, as its heartbeat says.
  const AppliedStateReport& applied() const { return applied_; }

 private:
  std::pair<int32_t, uint64_t> IdentityOf(const mac::FilterFlow& flow) const;
  FilterHeartbeat& heartbeat();
  // Tells the heartbeat when what the filter applies has changed.
  void Report(const AppliedStateReport& report);
  // Before any state decodes: the AI tools of the last state decoded, as
  // remembered, are blocked beside the built-in ones.
  void RecallAttribution();

  FilterProviderOptions options_;
  ParentChainWalker walker_;
  PIDAttributionCache attribution_cache_{1024};
  FilterCore core_;
  AttributionMemory memory_;
  mac::FilterConfigurationStore configuration_;
  std::string read_buffer_;
  std::optional<std::string> last_applied_payload_;
  // The state in the configuration that did not decode, and when that was
  // last said: the same bytes are neither decoded nor logged again on every
  // tick, only once a minute.
  std::optional<std::string> undecodable_payload_;
  std::chrono::steady_clock::time_point undecodable_logged_at_;
  AppliedStateReport applied_;
  std::unique_ptr<mac::DispatchTimer> poll_timer_;
  LogChannel log_{"provider"};
};

}  // namespace vantorell::netfilter
