// Records of the "analyze_noise" reply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VantorellMenu/Utilities/JsonDecoding.h"

namespace vantorell::menu {

struct NoiseSuggestion {
  std::string path;
  int64_t count = 0;
  int64_t pct = 0;
  std::optional<std::string> parentPath;
  std::optional<int64_t> parentCount;
  std::optional<int64_t> parentPct;
  std::vector<std::string> samplePaths;

  const std::string& id() const { return path; }
  // "/Users/<name>/rest" is shown as "~/rest"; anything else unchanged.
  static std::string displayPath(std::string_view path);
  // What a file rule quieting this suggestion matches: the path and all below it.
  std::string ruleGlobPath() const { return path + "/**"; }

  static NoiseSuggestion decode(const JsonNode& node);
  friend bool operator==(const NoiseSuggestion&, const NoiseSuggestion&) = default;
};

struct AnalyzeNoiseResponse {
  std::string domain;
  int64_t total = 0;
  std::vector<NoiseSuggestion> suggestions;
  bool truncated = false;  // the daemon left some out to keep its reply within the cap

  static AnalyzeNoiseResponse decode(const JsonNode& node);
  friend bool operator==(const AnalyzeNoiseResponse&, const AnalyzeNoiseResponse&) = default;
};

}  // namespace vantorell::menu
