// Cost of deciding one subject path against 100 "**" file rules, per volume
// kind: fold the subject once, then run every rule's match forms (the
// literal-piece prefilter rejects most rules before their glob runs).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "daemon/applist/rule_match_forms.h"

namespace {

using vantorell::applist::CompileRuleForms;
using vantorell::applist::FoldPathInto;
using vantorell::applist::FoldVariantFor;
using vantorell::applist::MatchSubject;
using vantorell::applist::RuleMatchForms;
using vantorell::applist::RuleMatches;
using vantorell::applist::VolumeKind;

std::vector<RuleMatchForms> HundredRules(bool deny) {
  static const char* kFolders[] = {".ssh", ".aws", ".gnupg", ".config/gh", ".kube", ".docker", "Secrets",
                                   "Library/Keychains", ".netrc.d", "Documents/Private"};
  std::vector<RuleMatchForms> rules;
  for (int i = 0; i < 100; ++i) {
    std::string path;
    switch (i % 4) {
      case 0: path = std::string("/Users/*/") + kFolders[i % 10] + "/**"; break;
      case 1: path = std::string("/Users/*/**/") + kFolders[i % 10] + "/**"; break;
      case 2: path = std::string("/**/") + kFolders[i % 10] + "/" + std::to_string(i) + "/**"; break;
      default: path = "/Users/*/Projects/p" + std::to_string(i) + "/**/secret*.txt"; break;
    }
    rules.push_back(CompileRuleForms(path, true, deny));
  }
  return rules;
}

// Order matters little here, but content does: only the `.ssh` path meets a rule, and it is the
// very first one, so it stops at once. The other five run through all 100 rules, which makes the
// average mostly the cost of a miss.
const std::vector<std::string>& HomePaths() {
  static const std::vector<std::string> paths = {
      "/Users/bob/Projects/orvane/src/main.cc",
      "/Users/bob/Library/Caches/com.example.app/data/cache.db",
      "/Users/bob/node_modules/.pnpm/react@18.2.0/node_modules/react/index.js",
      "/Users/bob/Documents/Notes/2026/December/todo.md",
      "/Users/bob/.config/nvim/init.lua",
      "/Users/bob/.ssh/known_hosts",
  };
  return paths;
}

void RunRules(benchmark::State& state, VolumeKind kind, bool deny) {
  // Rules and paths are built before the loop, so compiling them is not timed.
  const auto rules = HundredRules(deny);
  const auto& paths = HomePaths();
  char folded[4096];
  size_t i = 0;
  int64_t matches = 0;
  for (auto _ : state) {
    const std::string& raw = paths[i++ % paths.size()];
    const size_t n = FoldPathInto(raw, FoldVariantFor(kind), folded, sizeof(folded));
    // The subject views `folded`, which the next iteration overwrites, so it must not outlive this
    // one.
    const MatchSubject subject{kind, raw, std::string_view(folded, n)};
    for (const RuleMatchForms& rule : rules) {
      if (RuleMatches(rule, subject)) {
        ++matches;
        break;
      }
    }
  }
  benchmark::DoNotOptimize(matches);
  // One item is one path decided, not one rule tried.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_RuleMatches_CiApfs(benchmark::State& s) { RunRules(s, VolumeKind::kCiApfs, true); }
void BM_RuleMatches_Cs(benchmark::State& s) { RunRules(s, VolumeKind::kCs, true); }
void BM_RuleMatches_UnknownDeny(benchmark::State& s) { RunRules(s, VolumeKind::kUnknown, true); }
// Differs from the run above only in the `deny` flag given to rule compilation.
void BM_RuleMatches_UnknownAllow(benchmark::State& s) { RunRules(s, VolumeKind::kUnknown, false); }

BENCHMARK(BM_RuleMatches_CiApfs);
BENCHMARK(BM_RuleMatches_Cs);
BENCHMARK(BM_RuleMatches_UnknownDeny);
BENCHMARK(BM_RuleMatches_UnknownAllow);

}  // namespace

BENCHMARK_MAIN();
