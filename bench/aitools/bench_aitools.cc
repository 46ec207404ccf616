// A full scan of 50 accounts with 100 projects each, over a fixture root.
// Reports the scan time and the process's peak resident memory during it.
// Needs root (the accounts need distinct owners).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "daemon/aitools/report.h"
#include "daemon/aitools/scan.h"
#include "fixture_root.h"

namespace {

using aitools_test::FixtureRoot;

constexpr int kAccounts = 50;
constexpr int kProjects = 100;

long PeakRssKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

void ResetPeakRss() {
  int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
  if (fd >= 0) {
    (void)!::write(fd, "5", 1);
    ::close(fd);
  }
}

std::unique_ptr<FixtureRoot> BuildMac() {
  auto root = std::make_unique<FixtureRoot>();
  for (int a = 0; a < kAccounts; ++a) {
    const std::string name = "user" + std::to_string(100 + a);
    const uid_t uid = static_cast<uid_t>(2000 + a);
    const std::string home = "/Users/" + name;
    root->Account(name, uid);
    std::ostringstream claude, codex;
    claude << "{\"projects\":{";
    codex << "sandbox_mode = \"danger-full-access\"\n";
    for (int p = 0; p < kProjects; ++p) {
      const std::string proj = home + "/src/p" + std::to_string(p);
      claude << (p ? "," : "") << "\"" << proj << "\":{\"hasTrustDialogAccepted\":true}";
      if (p % 10 == 0) codex << "[projects.\"" << proj << "\"]\ntrust_level = \"trusted\"\n";
      root->Dir(home + "/src", uid);
      root->Dir(proj, uid);
      root->File(proj + "/.mcp.json",
                 "{\"mcpServers\":{\"gh\":{\"command\":\"npx\",\"args\":[\"-y\",\"@modelcontextprotocol/server-github\"]}}}",
                 uid);
      root->File(proj + "/.claude/settings.json", "{\"permissions\":{\"allow\":[\"Bash(node:*)\"]}}", uid);
    }
    claude << "},\"mcpServers\":{\"docs\":{\"type\":\"http\",\"url\":\"https://docs.example.com/mcp\"}}}";
    root->File(home + "/.claude.json", claude.str(), uid);
    root->File(home + "/.codex/config.toml", codex.str(), uid);
    root->File(home + "/.cursor/mcp.json", "{\"mcpServers\":{\"fs\":{\"command\":\"uvx\",\"args\":[\"mcp-fs\"]}}}", uid);
    root->File(home + "/.claude/settings.json", "{\"permissions\":{\"defaultMode\":\"bypassPermissions\"}}", uid);
  }
  return root;
}

// Runs `scan` once per iteration over the 50-account Mac (built once per
// benchmark), with the peak resident memory measured around it, and records
// the common counters; false when the benchmark had to be skipped.
template <typename ScanFn>
bool MeasureScans(benchmark::State& state, ScanFn scan, vantorell::aitools::ScanResult& last) {
  if (!aitools_test::IsRoot()) {
    state.SkipWithError("needs root to give the 50 accounts their own owners");
    return false;
  }
  static std::unique_ptr<FixtureRoot> mac = BuildMac();
  aitools_test::ScopedRoot scoped(mac->path());
  long peak_kb = 0, base_kb = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ResetPeakRss();
    base_kb = PeakRssKb();
    state.ResumeTiming();
    last = scan(*mac);
    benchmark::DoNotOptimize(last);
    state.PauseTiming();
    peak_kb = std::max(peak_kb, PeakRssKb());
    state.ResumeTiming();
  }
  state.counters["peak_rss_kb"] = static_cast<double>(peak_kb);
  state.counters["rss_growth_kb"] = static_cast<double>(peak_kb - base_kb);
  state.counters["complete"] = last.complete ? 1 : 0;
  state.counters["findings"] = static_cast<double>(last.findings.size());
  state.counters["servers"] = static_cast<double>(last.servers.size());
  return true;
}

void BM_FullScan50x100(benchmark::State& state) {
  vantorell::aitools::ScanResult last;
  const bool ran = MeasureScans(
      state, [](FixtureRoot& mac) { return vantorell::aitools::RunDefaultScan(nullptr, mac.Passwd()); }, last);
  if (!ran) return;
  state.counters["errors"] = static_cast<double>(last.errors.size());
  state.counters["report_bytes"] = static_cast<double>(
      vantorell::aitools::SerializeReport(last, vantorell::aitools::ReportMeta{"bench", 1}, false).size());
}
BENCHMARK(BM_FullScan50x100)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same Mac with a budget large enough to visit every project: the cost
// of the whole walk rather than of the standard budget's share of it.
void BM_FullScan50x100Unbounded(benchmark::State& state) {
  using namespace vantorell::aitools;
  ScanResult last;
  MeasureScans(
      state,
      [](FixtureRoot& mac) {
        Budget budget(1000000, 1000000, 1ull << 34, 600000, 1ull << 34);
        auto mounts = LoadRemoteMounts(budget);
        PosixFileAccess fa(budget, mounts.value_or(RemoteMounts()), kListLimit);
        AccountList accounts = DiscoverAccounts(fa, mounts.value_or(RemoteMounts()), mac.Passwd());
        return Scan(fa, accounts, DefaultScanPaths(), PlistToJson);
      },
      last);
}
BENCHMARK(BM_FullScan50x100Unbounded)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
