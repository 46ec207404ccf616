// FilterCore, the event writer, the heartbeat and the provider's intake of
// the compiled state.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "netfilter/compiled_state_decoder.h"
#include "netfilter/filter_core.h"
#include "netfilter/filter_data_provider.h"
#include "netfilter/filter_heartbeat.h"
#include "netfilter/maildir_writer.h"
#include "platform/filter_config/filter_configuration_store.h"
#include "platform/network_extension/audit_token.h"
#include "test_util.h"
#include "tests/support/fakes/fake_maildir_writer.h"
#include "tests/support/full_disk.h"

using namespace vantorell::netfilter;
using vantorell::mac::ListedProcessTable;
using vantorell::mac::FlowUuid;
using vantorell::mac::ProcessFacts;

namespace {

ProcessFacts Proc(int32_t pid, int32_t ppid, std::string path) {
  ProcessFacts f;
  f.pid = pid;
  f.ppid = ppid;
  f.exe_path = std::move(path);
  return f;
}

FlowDescriptor Flow(std::string ip, uint16_t port) {
  FlowDescriptor d;
  d.remote_ip = std::move(ip);
  d.remote_port = port;
  d.proto = NetProto::kTcp;
  d.flow_id = FlowUuid::Random();
  return d;
}

struct CoreFixture {
  CoreFixture() {
    table->Add(Proc(10, 1, "/Applications/Claude.app/Contents/MacOS/claude"));
    table->Add(Proc(11, 10, "/bin/zsh"));
    table->Add(Proc(12, 11, "/usr/bin/curl"));
    table->Add(Proc(20, 1, "/usr/bin/python3"));
    table->Add(Proc(30, 999, "/bin/sh"));  // parent gone: the walk never completes
  }
  void Apply(const std::string& payload) {
    core.ReplaceState(std::make_shared<const CompiledState>(*DecodeCompiledState(payload)));
  }
  std::shared_ptr<ListedProcessTable> table = std::make_shared<ListedProcessTable>();
  FakeMaildirWriter writer;
  ParentChainWalker walker{std::make_unique<LibProcStats>(table), 16};
  PIDAttributionCache cache{1024};
  FilterCore core{writer, walker, cache};
};

const char kDenyTen[] =
    R"({"version":3,"rules":[{"id":"deny-ten","enabled":true,"action":"deny","destinations":[{"kind":"cidr","value":"10.0.0.0/8"}]}],)"
    R"("ipsets":{},"tools":[],"watchRoots":[],"watchAppList":[]})";

}  // namespace

TEST(FilterCore, MissingIdentityIsAllowedAndRecordedOnce) {
  CoreFixture f;
  f.Apply(kDenyTen);
  const auto action = f.core.ProcessNewFlow(Flow("10.1.2.3", 443), 0, 0);
  EXPECT_EQ(action, (NewFlowAction{RuleAction::kAllow, false}));
  ASSERT_EQ(f.writer.calls.size(), 1u);
  const auto& r = f.writer.calls[0];
  EXPECT_EQ(r.attribution_source, "missing_audit_token");
  EXPECT_EQ(r.action, "allow");
  EXPECT_EQ(r.event_type, "local_network_default");
  EXPECT_EQ(r.source_pid, 0);
  EXPECT_EQ(r.ancestor_root + r.matched_rule_id + r.argv_chain, "");
  EXPECT_EQ(f.core.verdict_cache().count(), 0u);
}

TEST(FilterCore, UntrackedAndIncompleteWalks) {
  CoreFixture f;
  f.Apply(kDenyTen);
  const auto plain = Flow("10.1.2.3", 443);
  EXPECT_EQ(f.core.ProcessNewFlow(plain, 20, 1), (NewFlowAction{RuleAction::kAllow, false}));
  EXPECT_TRUE(f.writer.calls.empty());
  const VerdictRecord* v = f.core.verdict_cache().Get(plain.flow_id);
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->emitted);
  EXPECT_EQ(v->attribution_source, "");
  EXPECT_EQ(v->snapshot_epoch, 3u);

  EXPECT_EQ(f.core.ProcessNewFlow(Flow("10.1.2.3", 443), 30, 1), (NewFlowAction{RuleAction::kAllow, false}));
  ASSERT_EQ(f.writer.calls.size(), 1u);
  EXPECT_EQ(f.writer.calls[0].attribution_source, "walk_incomplete");
  EXPECT_EQ(f.writer.calls[0].event_type, "local_network_allow");
  EXPECT_EQ(f.writer.calls[0].action, "allow");
  EXPECT_EQ(f.cache.count(), 1u);  // only the complete walk of pid 20 is cached
}

TEST(FilterCore, DeniedToolFlowCarriesTheChain) {
  CoreFixture f;
  f.Apply(kDenyTen);
  const auto flow = Flow("10.1.2.3", 443);
  EXPECT_EQ(f.core.ProcessNewFlow(flow, 12, 5), (NewFlowAction{RuleAction::kDeny, false}));
  ASSERT_EQ(f.writer.calls.size(), 1u);
  const auto& r = f.writer.calls[0];
  EXPECT_EQ(r.event_type, "local_network_deny");
  EXPECT_EQ(r.action, "deny");
  EXPECT_EQ(r.matched_rule_id, "deny-ten");
  EXPECT_EQ(r.ancestor_root, "claude");
  EXPECT_EQ(r.attribution_source, "walk");
  EXPECT_EQ(r.flow_identifier, flow.flow_id.UpperText());
  EXPECT_EQ(r.task_cookie, 5u);
  EXPECT_EQ(r.proto, "tcp");
  EXPECT_EQ(r.argv_chain, "/Applications/Claude.app/Contents/MacOS/claude\x01/bin/zsh\x01/usr/bin/curl");
}

TEST(FilterCore, FailedWriteIsRetriedFromReports) {
  CoreFixture f;
  f.Apply(kDenyTen);
  f.writer.next_result = false;
  const auto flow = Flow("10.1.2.3", 443);
  EXPECT_EQ(f.core.ProcessNewFlow(flow, 12, 5), (NewFlowAction{RuleAction::kDeny, true}));
  const uint64_t first_ts = f.writer.calls[0].timestamp_ns;
  // The retry happens at a later time than the verdict, so keeping the
  // verdict's time is visible.
  const auto later = std::chrono::system_clock::time_point(std::chrono::nanoseconds(first_ts)) + std::chrono::microseconds(1);
  for (int i = 0; i < 100000 && std::chrono::system_clock::now() < later; ++i) std::this_thread::yield();
  f.writer.next_result = true;
  f.core.ProcessReportCacheHit(flow.flow_id, ReportEvent::kStatistics);
  ASSERT_EQ(f.writer.calls.size(), 2u);
  EXPECT_EQ(f.writer.calls[1].timestamp_ns, first_ts);  // the first verdict's time
  EXPECT_EQ(f.writer.calls[1].event_type, "local_network_deny");
  EXPECT_TRUE(f.core.verdict_cache().Get(flow.flow_id)->emitted);
  f.core.ProcessReportCacheHit(flow.flow_id, ReportEvent::kDataDecision);
  EXPECT_EQ(f.writer.calls.size(), 2u);
  f.core.ProcessReportCacheHit(flow.flow_id, ReportEvent::kFlowClosed);
  EXPECT_FALSE(f.core.verdict_cache().Contains(flow.flow_id));

  // A closed flow whose write fails again leaves the cache all the same.
  f.writer.next_result = false;
  const auto lost = Flow("10.9.9.9", 1);
  f.core.ProcessNewFlow(lost, 12, 5);
  f.core.ProcessReportCacheHit(lost.flow_id, ReportEvent::kFlowClosed);
  EXPECT_FALSE(f.core.verdict_cache().Contains(lost.flow_id));
}

TEST(FilterCore, EvictionAndReevaluation) {
  CoreFixture f;
  f.Apply(kDenyTen);
  const auto first = Flow("10.0.0.1", 1);
  f.core.ProcessNewFlow(first, 20, 1);
  for (size_t i = 0; i < FilterCore::kVerdictCacheCapacity; ++i) f.core.ProcessNewFlow(Flow("192.0.2.1", 1), 20, 1);
  EXPECT_EQ(f.core.verdict_cache().count(), FilterCore::kVerdictCacheCapacity);
  EXPECT_FALSE(f.core.verdict_cache().Contains(first.flow_id));
  // Re-evaluation of an uncached tool flow writes without caching.
  f.core.ProcessReportCacheMissReeval(first, 12, 5);
  ASSERT_EQ(f.writer.calls.size(), 1u);
  EXPECT_EQ(f.writer.calls[0].action, "deny");
  EXPECT_FALSE(f.core.verdict_cache().Contains(first.flow_id));
}

TEST(FilterCore, StateReplacementBetweenFlows) {
  CoreFixture f;
  f.Apply(kDenyTen);
  EXPECT_EQ(f.core.ProcessNewFlow(Flow("10.1.2.3", 443), 12, 5).action, RuleAction::kDeny);
  f.Apply(R"({"version":4,"rules":[],"ipsets":{},"tools":[],"watchRoots":[],"watchAppList":[]})");
  EXPECT_EQ(f.core.ProcessNewFlow(Flow("10.1.2.3", 443), 12, 5).action, RuleAction::kImplicitAllowLog);
  EXPECT_EQ(f.writer.calls.back().event_type, "local_network_default");
}

TEST(EventTypeString, Table) {
  const OutcomeProvenance local = ProvenanceRule{RuleProvenance::kLocal}, org = ProvenanceRule{RuleProvenance::kOrg};
  EXPECT_STREQ(EventTypeString(RuleAction::kDeny, org), "org_network_deny");
  EXPECT_STREQ(EventTypeString(RuleAction::kAllow, org), "org_network_allow");
  EXPECT_STREQ(EventTypeString(RuleAction::kImplicitAllowLog, org), "org_network_default");
  EXPECT_STREQ(EventTypeString(RuleAction::kAllow, local), "local_network_allow");
  EXPECT_STREQ(EventTypeString(RuleAction::kDeny, ProvenanceOrgDefault{}), "org_network_default");
  EXPECT_STREQ(EventTypeString(RuleAction::kDeny, ProvenanceImplicitDefault{}), "local_network_deny");
  EXPECT_STREQ(EventTypeString(RuleAction::kImplicitAllowLog, ProvenanceImplicitDefault{}), "local_network_default");
}

TEST(EventRecord, EncodesTheGoldenFile) {
  const std::string golden = nftest::ReadFileText(std::string(GOLDEN_DIR) + "/event_local_deny.json");
  const auto decoded = DecodeEventRecord(golden);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->argv_chain, "/Applications/Claude.app/Contents/MacOS/claude\x01/bin/zsh\x01/usr/bin/curl");
  EXPECT_EQ(EncodeEventRecord(*decoded), golden);
  // argv_chain and remote_host may be missing; event_type may not.
  EXPECT_TRUE(DecodeEventRecord(R"({"sysext_event_uuid":"u","attribution_source":"","flow_identifier":"","source_pid":0,
      "task_cookie":0,"ancestor_root":"","remote_ip":"","remote_port":0,"proto":"","action":"","matched_rule_id":"",
      "event_type":"x","timestamp_ns":0})"));
  EXPECT_FALSE(DecodeEventRecord(R"({"sysext_event_uuid":"u","attribution_source":"","flow_identifier":"","source_pid":0,
      "task_cookie":0,"ancestor_root":"","remote_ip":"","remote_port":0,"proto":"","action":"","matched_rule_id":"",
      "timestamp_ns":0})"));
}

namespace {

struct WriterFixture {
  nftest::TempDir dir;
  std::string events() const { return dir.path() + "/events"; }
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
  ContainerUrlProvider container = [this] { return std::optional<std::string>(dir.path()); };
  WallClock clock = [this] { return now; };
  size_t PendingCount() const {
    size_t n = 0;
    for (const auto& name : nftest::ListDir(events())) n += name.rfind(".tmp.", 0) != 0;
    return n;
  }
  // The counts written as drop-counter events.
  std::vector<std::string> Counters() const {
    std::vector<std::string> out;
    for (const auto& name : nftest::ListDir(events())) {
      auto rec = DecodeEventRecord(nftest::ReadFileText(events() + "/" + name));
      if (rec && rec->attribution_source == "drop_counter") out.push_back(rec->matched_rule_id);
    }
    return out;
  }
};

}  // namespace

TEST(MaildirWriter, WritesUnderTheStemAndCapsPendingFiles) {
  WriterFixture f;
  MaildirWriter writer(f.container, 3, f.clock);
  NetfilterEventRecord r;
  r.sysext_event_uuid = "caller-value";
  r.event_type = "local_network_deny";
  ASSERT_TRUE(writer.WriteEvent(r));
  writer.Flush();
  const auto names = nftest::ListDir(f.events());
  ASSERT_EQ(names.size(), 1u);
  const auto written = DecodeEventRecord(nftest::ReadFileText(f.events() + "/" + names[0]));
  ASSERT_TRUE(written);
  EXPECT_EQ(written->sysext_event_uuid + ".json", names[0]);
  struct stat st {};
  ASSERT_EQ(::stat(f.events().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Temporary and foreign names are not pending.
  nftest::WriteFileText(f.events() + "/.tmp.x.json", "{}");
  nftest::WriteFileText(f.events() + "/notes.txt", "");
  ASSERT_TRUE(writer.WriteEvent(r));
  ASSERT_TRUE(writer.WriteEvent(r));
  ASSERT_TRUE(writer.WriteEvent(r));  // 3 pending: still within the cap
  EXPECT_FALSE(writer.WriteEvent(r));  // 4 pending: over it
  EXPECT_EQ(writer.dropped_event_count(), 1);
  writer.Flush();
  EXPECT_EQ(f.PendingCount(), 5u);  // four events and notes.txt
}

TEST(MaildirWriter, DropCounterAtMostOncePerMinute) {
  WriterFixture f;
  MaildirWriter writer(f.container, 0, f.clock);
  NetfilterEventRecord r;
  r.event_type = "local_network_deny";
  ASSERT_TRUE(writer.WriteEvent(r));  // 0 pending before
  f.now += std::chrono::seconds(30);
  EXPECT_FALSE(writer.WriteEvent(r));
  writer.Flush();
  EXPECT_EQ(writer.dropped_event_count(), 1);
  EXPECT_EQ(nftest::ListDir(f.events()).size(), 1u);  // no counter event yet
  writer.SetOrgActive(true);
  f.now += std::chrono::seconds(31);  // 61 s after creation
  EXPECT_FALSE(writer.WriteEvent(r));
  writer.Flush();
  EXPECT_EQ(writer.dropped_event_count(), 0);
  const auto names = nftest::ListDir(f.events());
  ASSERT_EQ(names.size(), 2u);  // the counter bypasses the cap
  std::optional<NetfilterEventRecord> counter;
  for (const auto& n : names) {
    auto rec = DecodeEventRecord(nftest::ReadFileText(f.events() + "/" + n));
    if (rec && rec->attribution_source == "drop_counter") counter = rec;
  }
  ASSERT_TRUE(counter);
  EXPECT_EQ(counter->matched_rule_id, "drop-counter:2");
  EXPECT_EQ(counter->event_type, "org_network_event_drop");
  EXPECT_EQ(counter->timestamp_ns, TimestampNs(f.now));
}

// The filter stopping writes the count of events it refused, whatever the
// time since the last count; with nothing refused it writes none.
TEST(MaildirWriter, StopWritesTheCountOfRefusedEvents) {
  WriterFixture f;
  MaildirWriter writer(f.container, 0, f.clock);
  NetfilterEventRecord r;
  r.event_type = "local_network_deny";
  ASSERT_TRUE(writer.WriteEvent(r));
  f.now += std::chrono::seconds(5);
  EXPECT_FALSE(writer.WriteEvent(r));
  EXPECT_FALSE(writer.WriteEvent(r));
  writer.Flush();
  EXPECT_TRUE(f.Counters().empty());
  writer.FlushForStop();
  EXPECT_EQ(f.Counters(), std::vector<std::string>{"drop-counter:2"});
  EXPECT_EQ(writer.dropped_event_count(), 0);
  writer.FlushForStop();
  EXPECT_EQ(f.Counters().size(), 1u);
}

// A disk that refuses event files (full): the events it refused are counted,
// and the first file it takes again is followed at once by their count,
// without waiting for the minute or another drop.
TEST(MaildirWriter, FirstWriteAfterAFailedOneWritesTheCount) {
  WriterFixture f;
  std::string why;
  auto disk = testsupport::SmallTmpfs::Mount(f.dir.path(), 1 << 20, &why);
  if (!disk) GTEST_SKIP() << why;
  MaildirWriter writer(f.container, 5000, f.clock);
  NetfilterEventRecord r;
  r.event_type = "local_network_deny";
  ASSERT_TRUE(writer.WriteEvent(r));
  writer.Flush();
  ASSERT_TRUE(disk->Fill());
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(writer.WriteEvent(r));  // taken, then refused by the disk
  writer.Flush();
  EXPECT_EQ(writer.dropped_event_count(), 3);
  EXPECT_EQ(f.PendingCount(), 1u);
  disk->Free();
  ASSERT_TRUE(writer.WriteEvent(r));
  writer.Flush();
  EXPECT_EQ(writer.dropped_event_count(), 0);
  EXPECT_EQ(f.Counters(), std::vector<std::string>{"drop-counter:3"});
  EXPECT_EQ(f.PendingCount(), 3u);
}

TEST(MaildirWriter, NoContainerIsLoggedEveryTimeAndNotCounted) {
  std::vector<std::string> lines;
  auto old = SetLogSink([&](const LogLine& l) { lines.push_back(l.message); });
  MaildirWriter writer([] { return std::optional<std::string>(); }, 5000);
  EXPECT_FALSE(writer.WriteEvent({}));
  EXPECT_FALSE(writer.WriteEvent({}));
  SetLogSink(old);
  EXPECT_EQ(lines, (std::vector<std::string>(2, "netfilter: containerURL nil; dropping event")));
  EXPECT_EQ(writer.dropped_event_count(), 0);
}

// The cap is checked against a running count, not a listing per event: what
// waits at start is counted once, events taken but not yet written count,
// and a listing now and then catches up with the daemon's deletions and with
// files others put there.
TEST(MaildirWriter, CapHoldsAcrossTheRunningCountAndItsResync) {
  WriterFixture f;
  ASSERT_EQ(::mkdir(f.events().c_str(), 0700), 0);
  for (int i = 0; i < 3; ++i) nftest::WriteFileText(f.events() + "/0-old-" + std::to_string(i) + ".json", "{}");
  MaildirWriter writer(f.container, 4, f.clock);
  NetfilterEventRecord r;
  r.event_type = "local_network_deny";
  EXPECT_TRUE(writer.WriteEvent(r));   // 3 waiting
  EXPECT_TRUE(writer.WriteEvent(r));   // 4 waiting: the cap itself
  EXPECT_FALSE(writer.WriteEvent(r));  // 5 waiting, written or not yet
  EXPECT_EQ(writer.dropped_event_count(), 1);
  writer.Flush();
  EXPECT_EQ(f.PendingCount(), 5u);

  // The daemon drains the folder: the writer looks again and takes events.
  for (const auto& name : nftest::ListDir(f.events())) ::unlink((f.events() + "/" + name).c_str());
  EXPECT_TRUE(nftest::WaitUntil([&] { return writer.WriteEvent(r); }));

  // Files put there by someone else count from the next listing on.
  writer.Flush();
  for (int i = 0; i < 4; ++i) nftest::WriteFileText(f.events() + "/0-other-" + std::to_string(i) + ".json", "{}");
  writer.Flush();
  EXPECT_FALSE(writer.WriteEvent(r));  // 5 waiting
}

// Started while more files wait than the cap allows (a restart during a
// daemon outage): nothing has been written, yet the refusals alone must have
// the folder listed again once the daemon drains it.
TEST(MaildirWriter, StartedOverTheCapTakesEventsOnceTheDaemonDrains) {
  WriterFixture f;
  ASSERT_EQ(::mkdir(f.events().c_str(), 0700), 0);
  for (int i = 0; i < 5; ++i) nftest::WriteFileText(f.events() + "/0-old-" + std::to_string(i) + ".json", "{}");
  MaildirWriter writer(f.container, 4, f.clock);
  NetfilterEventRecord r;
  r.event_type = "local_network_deny";
  EXPECT_FALSE(writer.WriteEvent(r));
  for (const auto& name : nftest::ListDir(f.events())) ::unlink((f.events() + "/" + name).c_str());
  ASSERT_TRUE(nftest::WaitUntil([&] { return writer.WriteEvent(r); }));
  writer.Flush();
  EXPECT_EQ(f.PendingCount(), 1u);
}

TEST(MaildirWriter, FullQueueDropsAreCountedAndStopLosesNothing) {
  NetfilterEventRecord r;
  r.event_type = "local_network_deny";
  {
    // A two-slot queue cannot keep up with a tight loop: refusals are drops,
    // and their count is written when the writer stops, well within the
    // minute between counts.
    WriterFixture f;
    int64_t taken = 0;
    int64_t dropped = 0;
    {
      MaildirWriter writer(f.container, 1 << 30, f.clock, 2);
      for (int i = 0; i < 2000; ++i) taken += writer.WriteEvent(r);
      dropped = writer.dropped_event_count();
      EXPECT_GT(dropped, 0);
      EXPECT_EQ(taken + dropped, 2000);
    }
    EXPECT_EQ(static_cast<int64_t>(f.PendingCount()), taken + 1);
    EXPECT_EQ(f.Counters(), std::vector<std::string>{"drop-counter:" + std::to_string(dropped)});
  }
  {
    // Ended straight after the events were taken: the stop writes them all.
    WriterFixture f;
    {
      MaildirWriter writer(f.container, 1 << 30, f.clock);
      for (int i = 0; i < 1000; ++i) ASSERT_TRUE(writer.WriteEvent(r));
    }
    EXPECT_EQ(f.PendingCount(), 1000u);
  }
}

// The heartbeat says what the filter applies, at once when that changes.
TEST(FilterHeartbeat, WritesPidAndStateAndRemovesOnStop) {
  using orvane::protocol::FilterAppliedState;
  using orvane::protocol::FilterAttribution;
  nftest::TempDir dir;
  FilterHeartbeat heartbeat([&] { return std::optional<std::string>(dir.path()); }, std::chrono::seconds(30));
  heartbeat.Start();
  const std::string file = dir.path() + "/status/heartbeat.json";
  const std::string pid = "{\"pid\":" + std::to_string(::getpid());
  ASSERT_TRUE(nftest::WaitUntil([&] { return nftest::Exists(file); }));
  EXPECT_EQ(nftest::ReadFileText(file), pid + ",\"state\":\"none\"}");
  const struct {
    AppliedStateReport report;
    std::string text;
  } reports[] = {
      {{FilterAppliedState::kUndecodable, 0, 17, std::nullopt, ""}, pid + R"(,"state":"undecodable","undecodable_bytes":17})"},
      {{FilterAppliedState::kUndecodable, 0, 0, std::nullopt, ""}, pid + R"(,"state":"undecodable","undecodable_bytes":0})"},
      {{FilterAppliedState::kApplied, 9, std::nullopt, std::nullopt, ""}, pid + R"(,"state":"applied","version":9})"},
      {{FilterAppliedState::kApplied, 9, 3, std::nullopt, ""}, pid + R"(,"state":"applied","version":9,"undecodable_bytes":3})"},
      {{FilterAppliedState::kWithheld, 10, std::nullopt, std::nullopt, ""}, pid + R"(,"state":"withheld","version":10})"},
      {{FilterAppliedState::kApplied, 12, std::nullopt, std::nullopt, "00ff00ff00ff00ff"},
       pid + R"(,"state":"applied","version":12,"digest":"00ff00ff00ff00ff"})"},
      // How the tools are known is said only while no decoded state applies.
      {{FilterAppliedState::kNone, 0, std::nullopt, FilterAttribution::kRemembered, ""},
       pid + R"(,"state":"none","attribution":"remembered"})"},
      {{FilterAppliedState::kUndecodable, 0, 5, FilterAttribution::kDamaged, ""},
       pid + R"(,"state":"undecodable","undecodable_bytes":5,"attribution":"damaged"})"},
      {{FilterAppliedState::kNone, 0, std::nullopt, FilterAttribution::kBuiltIn, ""},
       pid + R"(,"state":"none","attribution":"built_in"})"},
      {{FilterAppliedState::kApplied, 11, std::nullopt, FilterAttribution::kRemembered, ""},
       pid + R"(,"state":"applied","version":11})"},
  };
  for (const auto& r : reports) {
    heartbeat.Report(r.report);  // the interval is far off: only the report writes
    EXPECT_EQ(nftest::ReadFileText(file), r.text);
  }
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() + "/status").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u) << "the application reads the heartbeat";
  heartbeat.Start();  // a second start replaces the timer
  heartbeat.Stop();
  EXPECT_FALSE(nftest::Exists(file));
  EXPECT_TRUE(nftest::Exists(dir.path() + "/status"));
  heartbeat.Stop();  // harmless
}

TEST(FilterHeartbeat, OneLogLinePerRunOfFailures) {
  std::atomic<bool> available{false};
  std::atomic<int> asked{0};
  nftest::TempDir dir;
  std::vector<std::string> lines;
  std::mutex mu;
  auto old = SetLogSink([&](const LogLine& l) {
    std::lock_guard<std::mutex> lock(mu);
    lines.push_back(l.message);
  });
  {
    FilterHeartbeat heartbeat(
        [&] {
          ++asked;
          return available ? std::optional<std::string>(dir.path()) : std::nullopt;
        },
        std::chrono::milliseconds(5));
    heartbeat.Start();
    ASSERT_TRUE(nftest::WaitUntil([&] { return asked.load() >= 4; }));  // several failing ticks
    EXPECT_EQ(heartbeat.logged_failures(), 1);
    available = true;
    const std::string file = dir.path() + "/status/heartbeat.json";
    EXPECT_TRUE(nftest::WaitUntil([&] { return nftest::Exists(file); }));
    available = false;
    EXPECT_TRUE(nftest::WaitUntil([&] { return heartbeat.logged_failures() >= 2; }));
    EXPECT_EQ(heartbeat.logged_failures(), 2);
    heartbeat.Stop();
  }
  SetLogSink(old);
  EXPECT_EQ(lines.front(), "netfilter: heartbeat: containerURL nil; liveness file not written");
}
