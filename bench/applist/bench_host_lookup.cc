// What a host-name lookup costs: on the calling thread (getaddrinfo) and
// through the daemon's lookup helper (the real orvaned started again as
// `orvaned --lookup-host NAME`, killed at a deadline). `child_cpu_ms` is the
// CPU time the helper processes used, per lookup; the wall time includes
// starting them. The names answer from the hosts file, so no name server is
// measured.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>

#include "daemon/applist/child_process_dns_resolver.h"

namespace {

double ChildCpuMs() {
  struct rusage usage {};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

void Lookup(benchmark::State& state, vantorell::IDnsResolver& dns) {
  const double before = ChildCpuMs();
  for (auto _ : state) {
    auto answers = dns.Resolve("localhost");
    if (answers.empty()) state.SkipWithError("localhost did not resolve");
    benchmark::DoNotOptimize(answers);
  }
  state.counters["child_cpu_ms"] =
      benchmark::Counter((ChildCpuMs() - before) / static_cast<double>(state.iterations()));
}

void BM_LookupOnTheCallingThread(benchmark::State& state) {
  vantorell::SystemDnsResolver dns;
  Lookup(state, dns);
}
BENCHMARK(BM_LookupOnTheCallingThread)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LookupThroughTheHelper(benchmark::State& state) {
  vantorell::ChildProcessDnsResolver dns(ORVANED_PATH);
  Lookup(state, dns);
}
BENCHMARK(BM_LookupThroughTheHelper)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
