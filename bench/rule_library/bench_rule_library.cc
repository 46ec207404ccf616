// Parsing and applying a catalogue of 1,000 rules: every rule goes through
// the local policy's own parser, validator and writer (the expected cost),
// then the merge into an empty policy under the list capacity and the
// candidate policy built from the merged lists.
#include <benchmark/benchmark.h>

#include <string>

#include "daemon/applist/local_policy_store.h"
#include "daemon/rule_library/catalog_parser.h"
#include "daemon/rule_library/group_edits.h"
#include "daemon/rule_library/mac/local_policy_adapter.h"

namespace {

using namespace vantorell;

// Builds the JSON text by hand: 100 groups of 10 rules. Lists rotate with g % 3, so file_rules
// gets 34 groups (340 rules) and the other two 33 each (330 rules).
std::string Catalogue() {
  const char* lists[] = {"file_rules", "process_rules", "network_rules"};
  std::string text = R"({"schema":1,"groups":[)";
  for (int g = 0; g < 100; ++g) {
    const std::string list = lists[g % 3];
    if (g) text += ",";
    text += R"({"key":"group-)" + std::to_string(g) + R"(","label":"Group )" + std::to_string(g) + R"(","list":")" +
            list + R"(","min_client_version":"1.0.0","rules":[)";
    for (int r = 0; r < 10; ++r) {
      // Unique over the whole catalogue, for example g4-r7 for the eighth rule of the fifth group.
      // The id is also put into the path, app or host, so no two rules name the same target.
      const std::string id = "g" + std::to_string(g) + "-r" + std::to_string(r);
      if (r) text += ",";
      if (list == "file_rules") {
        text += R"({"id":")" + id + R"(","path":"/Users/*/)" + id + R"(/**","operation":"any","action":"deny"})";
      } else if (list == "process_rules") {
        text += R"({"id":")" + id + R"(","app":"/usr/bin/)" + id + R"(","action":"deny"})";
      } else {
        text += R"({"id":")" + id + R"(","destinations":[{"host":")" + id + R"(.example.com"}],"action":"deny"})";
      }
    }
    text += "]}";
  }
  return text + "]}";
}

// The text and hooks are made once, outside the timing. Each iteration then starts from a fresh
// Catalog and an empty policy, so no pass merges into the results of the one before.
void BM_ParseAndApplyThousandRules(benchmark::State& state) {
  const std::string text = Catalogue();
  const rule_library::PlatformHooks hooks = rule_library_mac::MakeHooks("1.3.0");
  applist::LocalPolicy empty;
  for (auto _ : state) {
    rule_library::Catalog catalog;
    std::string error;
    // A failure marks the run as an error and leaves at once, so no time is reported for a
    // catalogue that was not fully processed.
    if (!rule_library::ParseCatalog(text, hooks, catalog, error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    rule_library::FetchResult merged = rule_library::ApplyFetch(
        catalog, rule_library_mac::ToLists(empty), {}, rule_library::Mode::kAddOn, rule_library_mac::CheckCapacity);
    // Built from the merged lists rather than from the catalogue, so the merge has to come first.
    applist::LocalPolicy candidate;
    if (!rule_library_mac::BuildCandidate(empty, merged.lists, candidate, error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    // Keeps the compiler from treating the candidate as unused and dropping work done to build it.
    benchmark::DoNotOptimize(candidate);
  }
}
BENCHMARK(BM_ParseAndApplyThousandRules)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
