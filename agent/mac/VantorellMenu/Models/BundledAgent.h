// One built-in AI tool as the daemon's "get_init_applist" reply reports it.
// The built-in tool registry of the AI-tools views builds on it.
#pragma once

#include <string>
#include <vector>

#include "VantorellMenu/Utilities/JsonDecoding.h"

namespace vantorell::menu {

struct BundledAgent {
  enum class Source { vendor, org, local };

  std::string name;
  std::string displayName;
  Source source = Source::vendor;
  bool block = false;
  bool enabled = false;
  bool platformRelevant = false;

  const std::string& id() const { return name; }
  static BundledAgent decode(const JsonNode& node);
  // What the application shows until the daemon has answered, and again
  // after a failed fetch: five enabled, platform-relevant vendor tools.
  static const std::vector<BundledAgent>& fallbackList();
  friend bool operator==(const BundledAgent&, const BundledAgent&) = default;
};

}  // namespace vantorell::menu
