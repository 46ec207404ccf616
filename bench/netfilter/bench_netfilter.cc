// Verdict latency per flow (cached attribution and cold parent-chain walk),
// what reading and deciding one flow allocates, and one daemon intake pass
// over 5,000 pending event files.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "daemon/store/didizode_config.h"
#include "daemon/store/netfilter_event_reader.h"
#include "netfilter/compiled_state_decoder.h"
#include "netfilter/filter_data_provider.h"
#include "netfilter/filter_core.h"
#include "netfilter/maildir_writer.h"
#include "tests/daemon/applist/alloc_counter.h"
#include "tests/support/fakes/fake_maildir_writer.h"

namespace nf = vantorell::netfilter;
namespace mac = vantorell::mac;

namespace {

const char kState[] =
    R"({"version":1,"rules":[
      {"id":"allow-docs","enabled":true,"action":"allow","no_event":true,"destinations":[{"kind":"host","value":"docs.example","ipset":["192.0.2.1"]}]},
      {"id":"deny-ten","enabled":true,"action":"deny","destinations":[{"kind":"cidr","value":"10.0.0.0/8","proto":"tcp"}]}],
     "watchAppList":[{"pid":4242,"task_cookie":7,"ancestor_root":"claude"}]})";

// A tool, a shell and a worker under it: a four-process chain.
std::shared_ptr<mac::ListedProcessTable> Table() {
  auto t = std::make_shared<mac::ListedProcessTable>();
  auto add = [&](int32_t pid, int32_t ppid, const char* path) {
    mac::ProcessFacts f;
    f.pid = pid;
    f.ppid = ppid;
    f.exe_path = path;
    t->Add(f);
  };
  add(100, 1, "/Applications/Claude.app/Contents/MacOS/claude");
  add(101, 100, "/bin/zsh");
  add(102, 101, "/usr/bin/node");
  add(4242, 102, "/usr/bin/curl");
  return t;
}

struct Core {
  explicit Core(std::shared_ptr<const mac::IProcessTable> table)
      : walker(std::make_unique<nf::LibProcStats>(std::move(table)), 16) {
    core.ReplaceState(std::make_shared<const nf::CompiledState>(*nf::DecodeCompiledState(kState)));
  }
  nf::FakeMaildirWriter writer;
  nf::ParentChainWalker walker;
  nf::PIDAttributionCache cache{1024};
  nf::FilterCore core{writer, walker, cache};
};

nf::FlowDescriptor Flow(const char* ip) {
  nf::FlowDescriptor d;
  d.remote_ip = ip;
  d.remote_port = 443;
  d.proto = nf::NetProto::kTcp;
  d.flow_id = mac::FlowUuid::Random();
  return d;
}

void BM_VerdictCachedAttribution(benchmark::State& state) {
  Core c(Table());
  const char* ip = state.range(0) ? "10.1.2.3" : "192.0.2.1";  // deny (event) or allow without event
  auto flow = Flow(ip);
  for (auto _ : state) {
    flow.flow_id.bytes[0]++;
    benchmark::DoNotOptimize(c.core.ProcessNewFlow(flow, 4242, 7));
    if (c.writer.calls.size() > 4096) c.writer.calls.clear();
  }
}
BENCHMARK(BM_VerdictCachedAttribution)->Arg(0)->Arg(1)->ArgNames({"deny_event"});

void BM_VerdictColdWalkFakeTable(benchmark::State& state) {
  Core c(Table());
  auto flow = Flow("10.1.2.3");
  uint64_t cookie = 1;
  for (auto _ : state) {
    flow.flow_id.bytes[0]++;
    benchmark::DoNotOptimize(c.core.ProcessNewFlow(flow, 4242, ++cookie));  // new pid version: cache miss
    if (c.writer.calls.size() > 4096) c.writer.calls.clear();
  }
}
BENCHMARK(BM_VerdictColdWalkFakeTable);

void BM_VerdictColdWalkProc(benchmark::State& state) {
  Core c(std::make_shared<mac::LinuxProcessTable>());
  auto flow = Flow("10.1.2.3");
  uint64_t cookie = 1;
  const int32_t self = ::getpid();
  for (auto _ : state) {
    flow.flow_id.bytes[0]++;
    benchmark::DoNotOptimize(c.core.ProcessNewFlow(flow, self, ++cookie));
    if (c.writer.calls.size() > 4096) c.writer.calls.clear();
  }
}
BENCHMARK(BM_VerdictColdWalkProc);

// A deny verdict that records an event, with `waiting` event files already
// pending for the daemon (cap 5000, as shipped). Every 64 verdicts the files
// written meanwhile are taken away, as a draining daemon would, so the number
// waiting stays between `waiting` and `waiting` + 64.
void BM_VerdictWithEventFile(benchmark::State& state) {
  char tmpl[] = "/tmp/benchnf.XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  const std::string events = dir + "/events";
  ::mkdir(events.c_str(), 0700);
  for (int64_t i = 0; i < state.range(0); ++i) {
    std::ofstream(events + "/0-waiting-" + std::to_string(i) + ".json") << "{}";
  }
  nf::MaildirWriter writer([dir] { return std::optional<std::string>(dir); }, 5000);
  nf::ParentChainWalker walker(std::make_unique<nf::LibProcStats>(Table()), 16);
  nf::PIDAttributionCache cache(1024);
  nf::FilterCore core(writer, walker, cache);
  core.ReplaceState(std::make_shared<const nf::CompiledState>(*nf::DecodeCompiledState(kState)));
  auto drain = [&] {
    writer.Flush();
    if (DIR* d = ::opendir(events.c_str())) {
      while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] != '.' && std::strncmp(e->d_name, "0-waiting-", 10) != 0) {
          ::unlinkat(::dirfd(d), e->d_name, 0);
        }
      }
      ::closedir(d);
    }
    writer.Flush();  // the writer counts the waiting files again
  };
  auto flow = Flow("10.1.2.3");
  int64_t n = 0;
  for (auto _ : state) {
    flow.flow_id.bytes[0]++;
    flow.flow_id.bytes[1] += flow.flow_id.bytes[0] == 0;
    benchmark::DoNotOptimize(core.ProcessNewFlow(flow, 4242, 7));
    if (++n % 64 == 0) {
      state.PauseTiming();
      drain();
      state.ResumeTiming();
    }
  }
  drain();
  state.counters["dropped"] = static_cast<double>(writer.dropped_event_count());
  std::system(("rm -rf '" + dir + "'").c_str());
}
BENCHMARK(BM_VerdictWithEventFile)->Arg(0)->Arg(500)->Arg(4900)->ArgNames({"waiting"})->Unit(benchmark::kMicrosecond);

// A flow as the system reports it read into what rules match: the remote
// address in each spelling a socket gives it (IPv4, IPv4 mapped into IPv6,
// IPv6 in a long form, link-local with its interface).
void BM_FlowDescriptorFromSystemFlow(benchmark::State& state) {
  static const char* const kRemotes[] = {"10.1.2.3", "::ffff:10.1.2.3", "2001:0db8:0000:0000:0000:0000:0000:0001",
                                         "fe80::1%en0"};
  mac::FilterFlow flow;
  flow.is_socket_flow = true;
  flow.socket_protocol = 6;
  flow.remote_endpoint = {mac::EndpointKind::kHost, kRemotes[state.range(0)], "443"};
  for (auto _ : state) {
    benchmark::DoNotOptimize(nf::NEBoundary::MakeDescriptor(flow, true));
  }
}
BENCHMARK(BM_FlowDescriptorFromSystemFlow)->DenseRange(0, 3)->ArgNames({"spelling"});

// One flow read from the system and decided against rules naming IPv6
// addresses (an address, a host's looked-up addresses, a prefix the flow
// is not in), each address longer than a string holds in place. The
// counter `allocs_per_flow` is what reading and deciding one flow
// allocates: 0 for every spelling (not counted under AddressSanitizer).
void BM_FlowDecisionAllocations(benchmark::State& state) {
  using vantorell::applist::testing::ThreadAllocations;
  static const char* const kRemotes[] = {"2001:db8:85a3::8a2e:370:7334", "2001:0DB8:85A3:0:0:8A2E:0370:7335",
                                         "fe80::aa:bbbb:cccc:dddd%en0", "10.1.2.3"};
  const auto rules = nf::DecodeCompiledState(
      R"({"version":1,"rules":[
        {"id":"deny-ten","enabled":true,"action":"deny","destinations":[{"kind":"cidr","value":"10.0.0.0/8","proto":"udp"}]},
        {"id":"deny-host","enabled":true,"action":"deny","destinations":[{"kind":"host","value":"evil.example","ipset":["2001:db8:85a3::8a2e:370:7335"]}]},
        {"id":"deny-six","enabled":true,"action":"deny","destinations":[{"kind":"ip","value":"2001:db8:85a3::8a2e:370:7334"}]}],
       "watchAppList":[{"pid":4242,"task_cookie":7,"ancestor_root":"claude"}]})");
  mac::FilterFlow flow;
  flow.is_socket_flow = true;
  flow.socket_protocol = 6;
  flow.remote_endpoint = {mac::EndpointKind::kHost, kRemotes[state.range(0)], "443"};
  const nf::RuleEvaluator evaluator;
  const nf::ProcessAttribution walk;
  const size_t before = ThreadAllocations();
  for (auto _ : state) {
    const nf::FlowDescriptor descriptor = nf::NEBoundary::MakeDescriptor(flow, true);
    benchmark::DoNotOptimize(evaluator.Evaluate(descriptor, 4242, 7, *rules, walk));
  }
  if (!vantorell::applist::testing::AllocationCountingAvailable()) return;
  state.counters["allocs_per_flow"] =
      static_cast<double>(ThreadAllocations() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FlowDecisionAllocations)->DenseRange(0, 3)->ArgNames({"spelling"});

class IdleClock final : public nf::IClock {
 public:
  std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
  void schedule(int64_t, std::function<void()>) override {}
};

void BM_IntakePass5000Files(benchmark::State& state) {
  char tmpl[] = "/tmp/benchnf.XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  DidizodeConfig store;
  store.Init(dir + "/events.db");
  IdleClock clock;
  {
    nf::NetfilterEventReader reader(
        clock, store, nullptr, [dir] { return std::optional<std::string>(dir); }, [](EventRecord&) {});
    reader.Start();
    reader.Stop();  // passes driven by hand, no watcher
    int64_t round = 0;
    for (auto _ : state) {
      state.PauseTiming();
      for (int i = 0; i < 5000; ++i) {
        nf::NetfilterEventRecord r;
        r.sysext_event_uuid = std::to_string(round) + "-" + std::to_string(i);
        r.event_type = "local_network_deny";
        r.action = "deny";
        r.remote_ip = "10.1.2.3";
        r.remote_port = 443;
        r.proto = "tcp";
        r.matched_rule_id = "deny-ten";
        std::ofstream(dir + "/events/" + r.sysext_event_uuid + ".json") << nf::EncodeEventRecord(r);
      }
      ++round;
      state.ResumeTiming();
      reader.RunPassNow();
    }
  }
  store.Close();
  std::system(("rm -rf '" + dir + "'").c_str());
}
BENCHMARK(BM_IntakePass5000Files)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
