// The provider: platform adapters and the compiled-state intake.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "netfilter/attribution_memory.h"
#include "netfilter/compiled_state_decoder.h"
#include "netfilter/filter_data_provider.h"
#include "platform/filter_config/filter_configuration_store.h"
#include "platform/network_extension/audit_token.h"
#include "platform/network_extension/filter_provider_host.h"
#include "shared/protocol/network_state_digest.h"
#include "test_util.h"
#include "tests/support/fakes/fake_maildir_writer.h"

using namespace vantorell::netfilter;
namespace mac = vantorell::mac;

TEST(NEBoundary, PortsProtocolsLoopbackAndIdentity) {
  struct PortCase {
    const char* text;
    uint16_t port;
  } ports[] = {{"443", 443}, {"+443", 443}, {"65535", 65535}, {"65536", 0}, {"", 0}, {"-1", 0}, {"4a", 0}, {"++1", 0}};
  for (const auto& c : ports) {
    EXPECT_EQ(NEBoundary::ParseHostPort({mac::EndpointKind::kHost, "h", c.text}).second, c.port) << c.text;
  }
  EXPECT_EQ(NEBoundary::ParseHostPort({mac::EndpointKind::kOther, "h", "443"}), std::make_pair(std::string_view(), uint16_t{0}));

  mac::FilterFlow flow;
  flow.remote_endpoint = {mac::EndpointKind::kHost, "127.1.2.3", "80"};
  flow.socket_protocol = 1;
  auto d = NEBoundary::MakeDescriptor(flow, true);
  EXPECT_TRUE(d.is_loopback);
  EXPECT_EQ(d.proto, NetProto::kAny);
  flow.remote_endpoint.hostname = "::1";
  EXPECT_TRUE(NEBoundary::MakeDescriptor(flow, true).is_loopback);
  // An IPv4 address a dual-stack socket reports as IPv6 is the address it
  // reaches: this one is the loopback.
  flow.remote_endpoint.hostname = "::ffff:127.0.0.1";
  flow.socket_protocol = 17;
  d = NEBoundary::MakeDescriptor(flow, true);
  EXPECT_TRUE(d.is_loopback);
  EXPECT_EQ(d.remote_ip, "127.0.0.1");
  EXPECT_EQ(d.proto, NetProto::kUdp);

  // The address is held in the descriptor; a text too long for any address
  // is kept whole all the same, matched and recorded as the system gave it.
  const std::string overlong = "not-an-address:" + std::string(60, 'x');
  IpSet ip_set{{"odd.example", {overlong, "1111:2222:3333:4444:5555:6666:7777:8888"}}};
  Destination host;
  host.kind = HostDestination{"odd.example"};
  for (const std::string& remote : {overlong, std::string("1111:2222:3333:4444:5555:6666:7777:8888")}) {
    flow.remote_endpoint.hostname = remote;
    d = NEBoundary::MakeDescriptor(flow, true);
    EXPECT_EQ(d.remote_ip.view(), remote);
    EXPECT_TRUE(RuleEvaluator::DestinationMatches(host, d, ip_set)) << remote;
    const FlowDescriptor copy = d;
    EXPECT_EQ(copy.remote_ip.str(), remote);
  }

  const auto token = mac::MakeAuditToken(4242, 7);
  std::vector<uint8_t> bytes(token.begin(), token.end());
  EXPECT_EQ(NEBoundary::ExtractIdentity(bytes), std::make_pair(int32_t{4242}, uint64_t{7}));
  bytes.resize(40, 0xEE);
  EXPECT_EQ(NEBoundary::ExtractIdentity(bytes), std::make_pair(int32_t{4242}, uint64_t{7}));
  bytes.resize(31);
  EXPECT_FALSE(NEBoundary::ExtractIdentity(bytes));
  EXPECT_FALSE(NEBoundary::ExtractIdentity(std::nullopt));
}

namespace {

struct ProviderFixture {
  ProviderFixture(int macos = 13) {
    options.platform.macos_major = macos;
    options.process_table = std::make_shared<mac::ListedProcessTable>();
    options.configuration_dir = dir.path() + "/config";
    options.heartbeat = &heartbeat;
    options.poll_queue = &poll_queue;
    options.poll_period = std::chrono::hours(1);  // ticks are driven by hand
    options.clock = [this] { return now; };
    provider = std::make_unique<FilterDataProvider>(writer, options);
    old_sink = SetLogSink([this](const LogLine& l) {
      std::lock_guard<std::mutex> lock(mu);
      lines.push_back(l.message);
    });
  }
  ~ProviderFixture() { SetLogSink(old_sink); }
  std::vector<std::string> TakeLines() {
    std::lock_guard<std::mutex> lock(mu);
    return std::exchange(lines, {});
  }
  mac::FilterFlow ToolFlow(const char* ip = "10.1.2.3") {
    mac::FilterFlow flow;
    flow.identifier = mac::FlowUuid::Random();
    flow.remote_endpoint = {mac::EndpointKind::kHost, ip, "443"};
    flow.socket_protocol = 6;
    const auto token = mac::MakeAuditToken(4242, 7);
    flow.source_audit_token = std::vector<uint8_t>(token.begin(), token.end());
    return flow;
  }

  nftest::TempDir dir;
  mac::FilterConfigurationStore config{dir.path() + "/config"};
  FakeMaildirWriter writer;
  FilterHeartbeat heartbeat{[this] { return std::optional<std::string>(dir.path() + "/container"); },
                            std::chrono::seconds(30)};
  mac::DispatchQueue poll_queue{"test-poll"};
  std::chrono::steady_clock::time_point now{};  // the provider's clock, stepped by hand
  FilterProviderOptions options;
  std::unique_ptr<FilterDataProvider> provider;
  std::mutex mu;
  std::vector<std::string> lines;
  LogSink old_sink;
};

const char kDenyTenWatched[] =
    R"({"version":9,"rules":[{"id":"deny-ten","action":"deny","no_event":false,"match_loopback":false,"enabled":true,"rule_id_hash":"00000000","source":"local","destinations":[{"kind":"cidr","value":"10.0.0.0/8","port_lo":0,"port_hi":0,"proto":"any"}]}],"ipsets":{},"tools":[],"watchRoots":[],"watchAppList":[{"pid":4242,"task_cookie":7,"ancestor_root":"claude"}]})";

}  // namespace

TEST(CompiledStateIntake, AppliesChangesAndSkipsIdenticalBytes) {
  ProviderFixture f;
  f.provider->ApplyCurrentCompiledState("poll");
  EXPECT_EQ(f.TakeLines(), std::vector<std::string>{"Settings: poll — vendorConfiguration nil; skip"});
  ASSERT_TRUE(f.config.SetVendorText("compiled_state", "text, not bytes"));
  f.provider->ApplyCurrentCompiledState("poll");
  EXPECT_EQ(f.TakeLines(), std::vector<std::string>{"Settings: poll — vendor[compiled_state] missing/not Data; skip"});

  ASSERT_TRUE(f.config.SetVendorData("compiled_state", kDenyTenWatched));
  f.provider->ApplyCurrentCompiledState("poll");
  EXPECT_EQ(f.TakeLines(),
            std::vector<std::string>{"Settings: poll — applying snapshot.entries=1 rules=1 ipSet.hosts=0 epoch=9"});
  EXPECT_EQ(f.provider->HandleNewFlow(f.ToolFlow()).drop, true);
  EXPECT_EQ(f.writer.org_active_calls, std::vector<bool>{false});

  f.provider->ApplyCurrentCompiledState("poll");  // same bytes: silent
  EXPECT_TRUE(f.TakeLines().empty());

  // An undecodable payload keeps the rules; while it stays, it is said once
  // a minute, not on every tick. Another one, or the same after a state
  // that decoded, is said at once.
  const std::string refused = "Settings: poll — decode failed (bytes=7)";
  ASSERT_TRUE(f.config.SetVendorData("compiled_state", "{broken"));
  f.provider->ApplyCurrentCompiledState("poll");
  f.now += std::chrono::seconds(59);
  f.provider->ApplyCurrentCompiledState("poll");
  EXPECT_EQ(f.TakeLines(), std::vector<std::string>{refused});
  f.now += std::chrono::seconds(1);
  f.provider->ApplyCurrentCompiledState("poll");
  f.provider->ApplyCurrentCompiledState("poll");
  EXPECT_EQ(f.TakeLines(), std::vector<std::string>{refused});
  ASSERT_TRUE(f.config.SetVendorData("compiled_state", "{broken!"));
  f.provider->ApplyCurrentCompiledState("poll");
  EXPECT_EQ(f.TakeLines(), std::vector<std::string>{"Settings: poll — decode failed (bytes=8)"});
  ASSERT_TRUE(f.config.SetVendorData("compiled_state", kDenyTenWatched));
  f.provider->ApplyCurrentCompiledState("poll");
  ASSERT_TRUE(f.config.SetVendorData("compiled_state", "{broken"));
  f.provider->ApplyCurrentCompiledState("poll");
  EXPECT_EQ(f.TakeLines(), std::vector<std::string>{refused});
  EXPECT_TRUE(f.provider->HandleNewFlow(f.ToolFlow()).drop);

  // The same state with other spacing is applied again; "{}" clears it.
  ASSERT_TRUE(f.config.SetVendorData("compiled_state", std::string(kDenyTenWatched) + " "));
  f.provider->ApplyCurrentCompiledState("poll");
  EXPECT_EQ(f.TakeLines().size(), 1u);
  const std::string whole = R"("ipsets":{},"tools":[],"watchRoots":[],"watchAppList":[])";
  ASSERT_TRUE(f.config.SetVendorData("compiled_state", R"({"version":1,"rules":[],)" + whole + "}"));
  f.provider->ApplyCurrentCompiledState("poll");
  EXPECT_FALSE(f.provider->HandleNewFlow(f.ToolFlow()).drop);

  // The writer hears whether an organisation policy is active.
  ASSERT_TRUE(f.config.SetVendorData("compiled_state", R"({"version":1,"rules":[],"default_action":"allow",)" + whole + "}"));
  f.provider->ApplyCurrentCompiledState("poll");
  ASSERT_TRUE(f.config.SetVendorData(
      "compiled_state", R"({"version":1,"rules":[{"id":"o","enabled":true,"action":"deny","source":"org"}],)" + whole + "}"));
  f.provider->ApplyCurrentCompiledState("poll");
  EXPECT_EQ(f.writer.org_active_calls, (std::vector<bool>{false, false, false, true, true}));
}

// What the filter applies, as its heartbeat will say: nothing while no
// state was given, "undecodable" while the one it holds does not decode,
// the version of a state once one decodes, which stays in force when a
// later one does not decode (that one's size said beside it until the
// state in force is back).
TEST(CompiledStateIntake, SaysWhatTheFilterApplies) {
  using orvane::protocol::FilterAppliedState;
  // What a state holds apart from its version, as the daemon digests it too.
  const std::string kDenyTenDigest = orvane::protocol::NetworkStateDigest(kDenyTenWatched);
  const std::string withheld =
      R"({"version":10,"withheld":{"reason":"too_large"},"watchRoots":["claude"],"watchAppList":[[4242,7,0]]})";
  const std::string withheldDigest = orvane::protocol::NetworkStateDigest(withheld);
  EXPECT_EQ(withheldDigest, orvane::protocol::NetworkStateDigest(
                                R"({"version":99,"withheld":{"reason":"too_large"},"watchRoots":["claude"],)"
                                R"("watchAppList":[[4242,7,0]]})" "\n"));
  EXPECT_NE(withheldDigest, kDenyTenDigest);
  const struct {
    const char* what;
    std::optional<std::string> payload;  // none: no configuration at all
    AppliedStateReport applies;
  } steps[] = {
      {"no configuration", std::nullopt, {FilterAppliedState::kNone, 0, std::nullopt, std::nullopt, ""}},
      {"empty", "", {FilterAppliedState::kUndecodable, 0, 0, std::nullopt, ""}},
      {"cut short", std::string(kDenyTenWatched).substr(0, 40), {FilterAppliedState::kUndecodable, 0, 40, std::nullopt, ""}},
      {"random bytes", std::string("\x8f\x01\xfe{", 4), {FilterAppliedState::kUndecodable, 0, 4, std::nullopt, ""}},
      {"a version alone", R"({"version":12})", {FilterAppliedState::kUndecodable, 0, 14, std::nullopt, ""}},
      {"a state", kDenyTenWatched, {FilterAppliedState::kApplied, 9, std::nullopt, std::nullopt, kDenyTenDigest}},
      {"a later one cut short", "{broken", {FilterAppliedState::kApplied, 9, 7, std::nullopt, kDenyTenDigest}},
      {"an error reply in its place", R"({"ok":false,"error":"x"})",
       {FilterAppliedState::kApplied, 9, 24, std::nullopt, kDenyTenDigest}},
      {"the state in force again", kDenyTenWatched, {FilterAppliedState::kApplied, 9, std::nullopt, std::nullopt, kDenyTenDigest}},
      {"withheld", withheld,
       {FilterAppliedState::kWithheld, 10, std::nullopt, std::nullopt, withheldDigest}},
  };
  ProviderFixture f;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.payload) {
      ASSERT_TRUE(f.config.SetVendorData("compiled_state", *step.payload));
    }
    f.provider->ApplyCurrentCompiledState("poll");
    EXPECT_EQ(f.provider->applied(), step.applies);
  }
  // A withheld state blocks the listed tool's flow with its reason.
  EXPECT_TRUE(f.provider->HandleNewFlow(f.ToolFlow("192.0.2.1")).drop);
}

TEST(FilterDataProvider, StartStopAndFlows) {
  ProviderFixture f;
  ASSERT_TRUE(f.config.SetVendorData("compiled_state", kDenyTenWatched));
  mac::FilterProviderHost host(*f.provider);
  ASSERT_TRUE(host.Start());
  const std::string heartbeat = f.dir.path() + "/container/status/heartbeat.json";
  EXPECT_TRUE(nftest::WaitUntil([&] { return nftest::Exists(heartbeat); }));

  mac::FilterFlow other;
  other.is_socket_flow = false;
  EXPECT_EQ(host.DeliverNewFlow(other).drop, false);
  EXPECT_TRUE(f.writer.calls.empty());

  auto no_token = f.ToolFlow();
  no_token.source_audit_token->resize(31);
  EXPECT_FALSE(host.DeliverNewFlow(no_token).drop);
  EXPECT_EQ(f.writer.calls.back().attribution_source, "missing_audit_token");

  // A deny whose event could not be written asks for a report; the report
  // writes it. Reports for flows that did not ask are not delivered.
  f.writer.next_result = false;
  const auto flow = f.ToolFlow();
  const auto verdict = host.DeliverNewFlow(flow);
  EXPECT_TRUE(verdict.drop);
  EXPECT_TRUE(verdict.should_report);
  f.writer.next_result = true;
  EXPECT_TRUE(host.DeliverReport({flow, mac::kReportEventStatistics}));
  EXPECT_EQ(f.writer.calls.back().attribution_source, "snapshot");
  EXPECT_TRUE(f.provider->core().verdict_cache().Get(flow.identifier)->emitted);
  EXPECT_FALSE(host.DeliverReport({f.ToolFlow(), mac::kReportEventStatistics}));

  f.TakeLines();
  host.Stop();
  EXPECT_FALSE(nftest::Exists(heartbeat));
  EXPECT_EQ(f.writer.flush_calls, 1);  // events taken are in their files before the stop completes
  ASSERT_TRUE(host.Start());  // same payload: only the start line
  EXPECT_EQ(f.TakeLines(), std::vector<std::string>{"Settings: startFilter — installing state-channel poller"});
  host.Stop();
}

TEST(FilterDataProvider, ReportForUncachedFlowReevaluates) {
  ProviderFixture f;
  ASSERT_TRUE(f.config.SetVendorData("compiled_state", kDenyTenWatched));
  f.provider->ApplyCurrentCompiledState("startFilter-initial");
  const auto flow = f.ToolFlow();
  f.provider->HandleReport({flow, mac::kReportEventFlowClosed});
  ASSERT_EQ(f.writer.calls.size(), 1u);
  EXPECT_EQ(f.writer.calls[0].action, "deny");
  EXPECT_FALSE(f.provider->core().verdict_cache().Contains(flow.identifier));
  mac::FilterFlow non_socket = flow;
  non_socket.is_socket_flow = false;
  f.provider->HandleReport({non_socket, mac::kReportEventStatistics});
  f.provider->HandleReport({std::nullopt, mac::kReportEventStatistics});
  EXPECT_EQ(f.writer.calls.size(), 1u);
}

TEST(FilterDataProvider, MacOS12HasNoIdentityAndNoIdna) {
  ProviderFixture f(12);
  ASSERT_TRUE(f.config.SetVendorData("compiled_state", kDenyTenWatched));
  f.provider->ApplyCurrentCompiledState("startFilter-initial");
  auto flow = f.ToolFlow();
  flow.remote_hostname = "b\xC3\xBC" "cher.example";
  EXPECT_FALSE(f.provider->HandleNewFlow(flow).drop);
  ASSERT_EQ(f.writer.calls.size(), 1u);
  EXPECT_EQ(f.writer.calls[0].attribution_source, "missing_audit_token");
  EXPECT_EQ(f.writer.calls[0].remote_host, "");
}

// What the filter remembers of a decoded state comes back as it was (the
// tools' names, every watched process, a pid's sentinel among them, and no
// rule); a file that is not what it writes is damaged, never a state, and
// a container that never held one remembers nothing.
TEST(AttributionMemory, RemembersTheToolsAndProcessesOfTheLastDecodedState) {
  nftest::TempDir dir;
  const std::string container = dir.path() + "/container";
  AttributionMemory memory([&] { return std::optional<std::string>(container); });
  using Outcome = AttributionMemory::Recalled::Outcome;
  EXPECT_EQ(memory.Recall().outcome, Outcome::kNothing);

  auto decoded = DecodeCompiledState(
      R"({"version":12,"rules":[{"id":"deny-ten","action":"deny","enabled":true,"destinations":[)"
      R"({"kind":"cidr","value":"10.0.0.0/8"}]}],"ipsets":{},"tools":["claude","MyAgent"],)"
      R"("watchRoots":["myagent","claude"],"watchAppList":[[4242,7,0],[9,0,1]]})");
  ASSERT_TRUE(decoded);
  const CompiledStatePtr state = std::make_shared<const CompiledState>(std::move(*decoded));
  std::string error;
  ASSERT_TRUE(memory.Remember(state, &error)) << error;
  const AttributionMemory::Recalled recalled = AttributionMemory([&] { return std::optional<std::string>(container); })
                                                   .Recall();
  ASSERT_EQ(recalled.outcome, Outcome::kRemembered) << recalled.error;
  EXPECT_EQ(recalled.state.kind, StateKind::kNotDecoded);
  EXPECT_EQ(recalled.state.epoch, 12u);
  EXPECT_EQ(recalled.state.tool_names, state->tool_names);
  EXPECT_EQ(recalled.state.snapshot, state->snapshot);
  EXPECT_TRUE(recalled.state.rules.empty());
  struct stat st {};
  ASSERT_EQ(::stat((container + "/attribution").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  const std::string file = container + "/attribution/last_decoded.json";
  const std::string kept = nftest::ReadFileText(file);
  for (const std::string& damaged :
       {kept.substr(0, kept.size() / 2), std::string(), std::string("\x8f\x01\xfe{", 4), std::string("[]"),
        std::string(R"({"version":1,"tools":["a",2],"watchRoots":[],"watchAppList":[]})"),
        std::string(R"({"version":1,"tools":["a"],"watchRoots":[]})")}) {
    SCOPED_TRACE(damaged);
    nftest::WriteFileText(file, damaged);
    const AttributionMemory::Recalled out = memory.Recall();
    EXPECT_EQ(out.outcome, Outcome::kDamaged);
    EXPECT_EQ(out.path, file);
    EXPECT_FALSE(out.error.empty());
  }
  // What it wrote last is not written again; another state is.
  ASSERT_TRUE(memory.Remember(state, &error));
  EXPECT_EQ(memory.Recall().outcome, Outcome::kDamaged);
  auto other = std::make_shared<CompiledState>(*state);
  other->tool_names.push_back("othertool");
  ASSERT_TRUE(memory.Remember(other, &error)) << error;
  EXPECT_EQ(memory.Recall().state.tool_names, other->tool_names);
}
