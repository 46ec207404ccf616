// Where the events that matched no rule pile up: suggestions of single
// locations a user could quiet with one rule, and the analyze_noise reply.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorell {

struct NoiseRow {
  std::string key;  // a file path for the file analysis
  int64_t count = 0;
};

struct NoiseSuggestion {
  std::string path;
  int64_t count = 0;
  int32_t pct = 0;
  bool has_parent = false;
  std::string parent_path;
  int64_t parent_count = 0;
  int32_t parent_pct = 0;
  std::vector<std::string> sample_paths;
};

// A tenth of the total, rounded up, at least 200.
int64_t NoiseSuggestThreshold(int64_t total);

// Deepest qualifying directories that pass the guards (depth, broad folders,
// sensitive locations, credential folders seen, enabled deny rule paths).
std::vector<NoiseSuggestion> AnalyzeFileNoise(const std::vector<NoiseRow>& rows, int64_t total,
                                              const std::vector<std::string>& deny_paths);

// Keys as they are (network and process domains).
std::vector<NoiseSuggestion> AnalyzeFlatNoise(const std::vector<NoiseRow>& rows, int64_t total);

std::string SerializeAnalyzeNoiseReply(std::string_view domain, int64_t total,
                                       const std::vector<NoiseSuggestion>& suggestions);

}  // namespace vantorell
