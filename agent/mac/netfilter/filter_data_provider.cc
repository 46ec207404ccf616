/*
 * Connects the platform's filter callbacks to the deciding core and keeps the core's rule state
 * current. A flow is turned into a descriptor and an identity, passed to the core, and the answer
 * is mapped back to allow or drop. Starting the filter first recalls remembered tool names, then
 * applies the configured state, then polls for changes on a timer. Polls compare the raw bytes
 * with the last applied and last undecodable payloads, so an unchanged state is not decoded again.
 * What is in force is mirrored in applied_ and passed to the heartbeat when it changes.
 */
#include "netfilter/filter_data_provider.h"

#include "netfilter/compiled_state_decoder.h"
#include "platform/network_extension/audit_token.h"
#include "shared/net/destination_text.h"
#include "shared/protocol/network_state_digest.h"
#include "shared/protocol/network_state_limits.h"

namespace vantorell::netfilter {

namespace NEBoundary {

// The returned host is a view into the endpoint, which must outlive it. A port that does not read
// becomes 0 while the host is kept: "443" and "+443" give 443, while "", "80a" and "70000" give 0.
std::pair<std::string_view, uint16_t> ParseHostPort(const mac::RemoteEndpoint& endpoint) {
  if (endpoint.kind != mac::EndpointKind::kHost) return {"", 0};
  std::string_view text = endpoint.port;
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  uint32_t port = 0;
  bool ok = !text.empty();
  for (char c : text) {
    if (c < '0' || c > '9') {
      ok = false;
      break;
    }
    port = port * 10 + static_cast<uint32_t>(c - '0');
    // Checked after every digit, so the value never exceeds 65535 before the next multiplication
    // and a long run of digits cannot overflow 32 bits.
    if (port > 65535) {
      ok = false;
      break;
    }
  }
  return {endpoint.hostname, ok ? static_cast<uint16_t>(port) : uint16_t{0}};
}

FlowDescriptor MakeDescriptor(const mac::FilterFlow& flow, bool idna_available) {
  FlowDescriptor d;
  auto [host, port] = ParseHostPort(flow.remote_endpoint);
  // Matched as the address it reaches: a rule names an IPv4 address in its
  // dotted form, however the socket spelt it.
  orvane::net::FlowAddressBuffer address;
  d.remote_ip = orvane::net::FlowAddressView(host, address);
  d.remote_port = port;
  // These are IP protocol numbers, 6 for TCP and 17 for UDP. Anything else becomes kAny, which the
  // event record writes as an empty text.
  d.proto = flow.socket_protocol == 6 ? NetProto::kTcp : (flow.socket_protocol == 17 ? NetProto::kUdp : NetProto::kAny);
  d.is_loopback = IsLoopbackAddressText(d.remote_ip.view());
  d.flow_id = flow.identifier;
  d.remote_hostname = DisplayRemoteHostname(flow.remote_hostname, d.remote_ip.view(), idna_available);
  return d;
}

// None when the token is missing or shorter than an audit token; bytes past that size are ignored.
// The cookie is the pid version widened to 64 bits, which the core narrows again when it
// attributes the flow.
std::optional<std::pair<int32_t, uint64_t>> ExtractIdentity(const std::optional<std::vector<uint8_t>>& token) {
  if (!token || token->size() < mac::kAuditTokenSize) return std::nullopt;
  mac::AuditToken t{};
  std::copy(token->begin(), token->begin() + mac::kAuditTokenSize, t.begin());
  return std::make_pair(mac::AuditTokenToPid(t), static_cast<uint64_t>(mac::AuditTokenToPidVersion(t)));
}

}  // namespace NEBoundary

namespace {

std::unique_ptr<ProcStatsProvider> MakeStats(const FilterProviderOptions& options) {
  std::shared_ptr<const mac::IProcessTable> table = options.process_table;
  if (!table) table = std::make_shared<mac::LinuxProcessTable>();
  return std::make_unique<LibProcStats>(std::move(table));
}

// Only the closed event changes what the core does, by dropping the cached verdict; unknown values
// become kOther and still give a failed event another try.
ReportEvent MapReportEvent(int event) {
  switch (event) {
    case mac::kReportEventNewFlow:
      return ReportEvent::kNewFlow;
    case mac::kReportEventDataDecision:
      return ReportEvent::kDataDecision;
    case mac::kReportEventFlowClosed:
      return ReportEvent::kFlowClosed;
    case mac::kReportEventStatistics:
      return ReportEvent::kStatistics;
    default:
      return ReportEvent::kOther;
  }
}

}  // namespace

FilterDataProvider::FilterDataProvider()
    : FilterDataProvider(MaildirWriter::Shared(), [] {
        FilterProviderOptions options;
        options.container = AppGroupContainerProvider();
        return options;
      }()) {}

// Members are initialised in the order they are declared, not in the order listed here. The
// options must therefore be declared before the walker, memory and configuration that read them,
// and the walker and attribution cache must live as long as the core, which keeps references to
// them.
FilterDataProvider::FilterDataProvider(MaildirWriting& writer, FilterProviderOptions options)
    : options_(std::move(options)),
      walker_(MakeStats(options_), 16),
      core_(writer, walker_, attribution_cache_),
      memory_(options_.container),
      configuration_(options_.configuration_dir.empty() ? mac::FilterConfigurationStore::DefaultDir()
                                                        : options_.configuration_dir) {}

// The timer's callback captures this object, so the timer goes before the members that the
// callback uses.
FilterDataProvider::~FilterDataProvider() { poll_timer_.reset(); }

FilterHeartbeat& FilterDataProvider::heartbeat() {
  return options_.heartbeat ? *options_.heartbeat : FilterHeartbeat::Shared();
}

void FilterDataProvider::StartFilter(const std::function<void(std::optional<std::string> error)>& completion) {
  log_.Info("Settings: startFilter — installing state-channel poller");
  // Recalls only while no payload has been applied, so starting again does not replace a decoded
  // state with bare tool names. It runs before the first apply, which then overrides whatever was
  // remembered.
  if (!last_applied_payload_) RecallAttribution();
  ApplyCurrentCompiledState("startFilter-initial");
  // Recalling changes the attribution but not this field, so kNone here means that no payload was
  // found. One that was found but failed to decode has already been logged and reported as
  // kUndecodable.
  if (applied_.state == orvane::protocol::FilterAppliedState::kNone) {
    log_.Error("Settings: startFilter — no network state to apply; AI tools' connections are blocked until one comes");
  }
  mac::DispatchQueue& queue = options_.poll_queue ? *options_.poll_queue : mac::MainQueue();
  poll_timer_ = std::make_unique<mac::DispatchTimer>(queue, options_.poll_period, options_.poll_period,
                                                     [this] { ApplyCurrentCompiledState("poll"); });
  heartbeat().Start();
  // Reports success even without a state: the filter has to run for the blocking to take effect
  // and for the poll to pick up a state later.
  completion(std::nullopt);
}

// The timer is dropped first, so that polling no longer drives state changes while the heartbeat
// stops and the writer is flushed.
void FilterDataProvider::StopFilter(int /*reason*/, const std::function<void()>& completion) {
  poll_timer_.reset();
  heartbeat().Stop();
  // Events already taken reach their files before the filter reports
  // stopped, and so does the count of those that could not.
  core_.writer().FlushForStop();
  completion();
}

void FilterDataProvider::ApplyCurrentCompiledState(const std::string& label) {
  // Without a readable payload the function returns before touching anything: the state in force
  // and the last report both stand, and the next poll looks again.
  switch (configuration_.ReadVendorData(mac::kCompiledStateVendorKey, read_buffer_,
                                        orvane::protocol::kMaxNetworkStateBytes)) {
    case mac::FilterConfigurationStore::ReadStatus::kNoConfiguration:
      log_.Debug("Settings: " + label + " — vendorConfiguration nil; skip");
      return;
    case mac::FilterConfigurationStore::ReadStatus::kMissingOrNotData:
      log_.Debug("Settings: " + label + " — vendor[compiled_state] missing/not Data; skip");
      return;
    case mac::FilterConfigurationStore::ReadStatus::kOk:
      break;
  }
  const auto now = options_.clock ? options_.clock() : std::chrono::steady_clock::now();
  // Compares the bytes themselves, so any difference in the payload, even with the same version,
  // is decoded and applied.
  if (last_applied_payload_ && *last_applied_payload_ == read_buffer_) {
    // Forgetting the failed payload means that if the same bytes come back later, they are decoded
    // and logged as a new failure.
    undecodable_payload_.reset();
    // The state in force is back where one that did not decode stood.
    if (applied_.undecodable_bytes) {
      AppliedStateReport report = applied_;
      report.undecodable_bytes.reset();
      Report(report);
    }
    return;
  }
  constexpr auto kSayAgainAfter = std::chrono::minutes(1);
  // Bytes that failed once are not decoded again. With a failure logged at 0 s, a poll at 30 s
  // stays silent and one at 60 s logs and restarts the minute.
  if (undecodable_payload_ && *undecodable_payload_ == read_buffer_) {
    // The same state still does not decode: nothing has changed to say
    // more often than once a minute.
    if (now - undecodable_logged_at_ >= kSayAgainAfter) {
      log_.Error(FormatLog("Settings: %s — decode failed (bytes=%zu)", label.c_str(), read_buffer_.size()));
      undecodable_logged_at_ = now;
    }
    return;
  }
  std::string why;
  // The reason stays empty when the payload is no JSON object; the log line below then leaves out
  // the colon and the text.
  auto decoded = DecodeCompiledState(read_buffer_, &why);
  if (!decoded) {
    log_.Error(FormatLog("Settings: %s — decode failed (bytes=%zu)%s%s", label.c_str(), read_buffer_.size(),
                         why.empty() ? "" : ": ", why.c_str()));
    undecodable_payload_ = read_buffer_;
    undecodable_logged_at_ = now;
    // The state in force stays; with none decoded yet, AI tools' flows stay
    // blocked. The heartbeat says so, and the daemon sends the state again.
    AppliedStateReport report = applied_;
    // With a state already applied, the report keeps that state's version and digest and only adds
    // the size of the failed payload. Only a filter that has applied nothing yet is reported as
    // undecodable.
    if (!last_applied_payload_) report.state = orvane::protocol::FilterAppliedState::kUndecodable;
    report.undecodable_bytes = read_buffer_.size();
    Report(report);
    return;
  }
  if (decoded->kind == StateKind::kWithheld) {
    log_.Error(FormatLog("Settings: %s — the daemon withholds its network rules (%s); AI tools' connections are "
                         "blocked, %s, snapshot.entries=%zu tools=%zu epoch=%llu",
                         label.c_str(), decoded->withheld_reason.c_str(),
                         decoded->withheld_blocks_loopback ? "loopback too" : "loopback aside",
                         decoded->snapshot.entries().size(),
                         decoded->tool_names.size(), static_cast<unsigned long long>(decoded->epoch)));
  } else {
    log_.Info(FormatLog("Settings: %s — applying snapshot.entries=%zu rules=%zu ipSet.hosts=%zu epoch=%llu",
                        label.c_str(), decoded->snapshot.entries().size(), decoded->rules.size(),
                        decoded->ip_set.size(), static_cast<unsigned long long>(decoded->epoch)));
  }
  undecodable_payload_.reset();
  // Built from defaults rather than copied from applied_, so neither the size of a failed payload
  // nor the earlier recall outcome is carried into the report of a state that did decode.
  AppliedStateReport report;
  report.state = decoded->kind == StateKind::kWithheld ? orvane::protocol::FilterAppliedState::kWithheld
                                                        : orvane::protocol::FilterAppliedState::kApplied;
  report.version = decoded->epoch;
  // The digest is taken over the bytes as read, not over the decoded state, so it identifies
  // exactly the payload that was applied.
  report.digest = orvane::protocol::NetworkStateDigest(read_buffer_);
  // The decoded state is moved from here, so the log lines and the report's kind and version have
  // to read it beforehand.
  auto state = std::make_shared<const CompiledState>(std::move(*decoded));
  const bool org_active = core_.ReplaceState(state);
  core_.writer().SetOrgActive(org_active);
  // Recorded only after the core holds the new state; from here on, the same bytes take the early
  // return above.
  last_applied_payload_ = read_buffer_;
  Report(report);
  // Remembering comes last and its failure is only logged: the new state is already in force and
  // reported, and only a later start that finds no state would lack its tool names.
  std::string error;
  if (!memory_.Remember(state, &error)) {
    log_.Error("Settings: " + label + " — the AI tools of this state could not be remembered for a start without " +
               "one: " + error);
  }
}

// Starts from a copy of applied_ and changes only the attribution, since remembered tools are not
// an applied state. When nothing is remembered or the memory is damaged, the core keeps the state
// it was built with.
void FilterDataProvider::RecallAttribution() {
  using orvane::protocol::FilterAttribution;
  AttributionMemory::Recalled recalled = memory_.Recall();
  AppliedStateReport report = applied_;
  switch (recalled.outcome) {
    case AttributionMemory::Recalled::Outcome::kNothing:
      report.attribution = FilterAttribution::kBuiltIn;
      break;
    case AttributionMemory::Recalled::Outcome::kRemembered:
      // The epoch and counts are logged before the state is moved into the core.
      log_.Info(FormatLog("Settings: startFilter — until a state decodes, the AI tools of state epoch=%llu are "
                          "blocked as remembered: tools=%zu snapshot.entries=%zu",
                          static_cast<unsigned long long>(recalled.state.epoch), recalled.state.tool_names.size(),
                          recalled.state.snapshot.entries().size()));
      core_.ReplaceState(std::make_shared<const CompiledState>(std::move(recalled.state)));
      report.attribution = FilterAttribution::kRemembered;
      break;
    case AttributionMemory::Recalled::Outcome::kDamaged:
      log_.Error("Settings: startFilter — the remembered AI tools at " + recalled.path + " do not read (" +
                 recalled.error + "); until a state decodes, only the built-in tools are known and blocked");
      report.attribution = FilterAttribution::kDamaged;
      break;
  }
  Report(report);
}

// Sends only real changes to the heartbeat. Callers pass a changed copy and leave applied_ alone,
// as editing it in place would make the comparison equal and the change would go unsent.
void FilterDataProvider::Report(const AppliedStateReport& report) {
  if (report == applied_) return;
  applied_ = report;
  heartbeat().Report(report);
}

// On platforms before 13 the token is not read at all. A missing or short token gives {0, 0}, and
// the core treats pid 0 as a flow without identity.
std::pair<int32_t, uint64_t> FilterDataProvider::IdentityOf(const mac::FilterFlow& flow) const {
  std::optional<std::vector<uint8_t>> token;
  if (options_.platform.AtLeast13()) token = flow.source_audit_token;
  return NEBoundary::ExtractIdentity(token).value_or(std::make_pair(int32_t{0}, uint64_t{0}));
}

mac::NewFlowVerdict FilterDataProvider::HandleNewFlow(const mac::FilterFlow& flow) {
  // Flows that are not socket flows pass without an event or a cached verdict.
  if (!flow.is_socket_flow) return mac::NewFlowVerdict::Allow();
  const FlowDescriptor descriptor = NEBoundary::MakeDescriptor(flow, options_.platform.AtLeast13());
  const auto [pid, task_cookie] = IdentityOf(flow);
  const NewFlowAction action = core_.ProcessNewFlow(descriptor, pid, task_cookie);
  // Only an explicit deny drops the flow; an implicit allow passes just as an allow does.
  mac::NewFlowVerdict verdict =
      action.action == RuleAction::kDeny ? mac::NewFlowVerdict::Drop() : mac::NewFlowVerdict::Allow();
  // Set when the event could not be written: the reports it asks for reach HandleReport, which
  // gives the cached event another try.
  verdict.should_report = action.should_report;
  return verdict;
}

void FilterDataProvider::HandleReport(const mac::FilterReport& report) {
  if (!report.flow) return;
  const FlowId& id = report.flow->identifier;
  // The cache is asked first because a hit needs neither a descriptor nor an identity: the cached
  // verdict already holds everything the event is built from.
  if (core_.verdict_cache().Get(id)) {
    core_.ProcessReportCacheHit(id, MapReportEvent(report.event));
    return;
  }
  if (!report.flow->is_socket_flow) return;
  const FlowDescriptor descriptor = NEBoundary::MakeDescriptor(*report.flow, options_.platform.AtLeast13());
  const auto [pid, task_cookie] = IdentityOf(*report.flow);
  core_.ProcessReportCacheMissReeval(descriptor, pid, task_cookie);
}

}  // namespace vantorell::netfilter
