/*
 * Reads the reply of a noise analysis from JSON and shortens paths for display. The reply decodes
 * its suggestions one by one through NoiseSuggestion::decode, so a single suggestion without a
 * required key fails the whole reply.
 */
#include "VantorellMenu/Models/NoiseSuggestion.h"

namespace vantorell::menu {

std::string NoiseSuggestion::displayPath(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    // Empty parts are dropped, so in a path under a home folder repeated and trailing slashes
    // vanish: "/Users/u//a/" becomes "~/a", and "/Users/u" alone becomes "~/". Other paths are
    // returned with their slashes as they were.
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  if (parts.size() >= 2 && parts[0] == "Users") {
    std::string out = "~/";
    for (size_t i = 2; i < parts.size(); ++i) {
      if (i > 2) out += '/';
      out += parts[i];
    }
    return out;
  }
  return std::string(path);
}

NoiseSuggestion NoiseSuggestion::decode(const JsonNode& n) {
  n.requireObject();
  NoiseSuggestion s;
  s.path = n.req<std::string>("path");
  s.count = n.req<int64_t>("count");
  s.pct = n.req<int64_t>("pct");
  s.parentPath = n.opt<std::string>("parent_path");
  s.parentCount = n.opt<int64_t>("parent_count");
  s.parentPct = n.opt<int64_t>("parent_pct");
  s.samplePaths = n.opt<std::vector<std::string>>("sample_paths").value_or(std::vector<std::string>{});
  return s;
}

AnalyzeNoiseResponse AnalyzeNoiseResponse::decode(const JsonNode& n) {
  n.requireObject();
  AnalyzeNoiseResponse r;
  r.domain = n.req<std::string>("domain");
  r.total = n.req<int64_t>("total");
  r.suggestions = n.req<std::vector<NoiseSuggestion>>("suggestions");
  r.truncated = n.opt<bool>("truncated").value_or(false);
  return r;
}

}  // namespace vantorell::menu
