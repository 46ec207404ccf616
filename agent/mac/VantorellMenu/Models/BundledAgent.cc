/*
 * Reads one built-in tool from the daemon's reply, and supplies a fixed list for when there is no
 * reply to read.
 */
#include "VantorellMenu/Models/BundledAgent.h"

#include <utility>

namespace vantorell::menu {

BundledAgent BundledAgent::decode(const JsonNode& n) {
  n.requireObject();
  BundledAgent a;
  a.name = n.req<std::string>("name");
  a.displayName = n.req<std::string>("display_name");
  // The node is kept beside its text so that the error below can name the path of the bad value.
  JsonNode source = n.required("source");
  std::string s = source.asString();
  if (s == "vendor") {
    a.source = Source::vendor;
  } else if (s == "org") {
    a.source = Source::org;
  } else if (s == "local") {
    a.source = Source::local;
  } else {
    // An unknown source fails the whole decode instead of passing as the default, vendor.
    throw DecodingError(DecodingError::Kind::dataCorrupted, source.path(),
                        "Cannot initialize Source from invalid String value " + s);
  }
  a.block = n.req<bool>("block");
  a.enabled = n.req<bool>("enabled");
  a.platformRelevant = n.req<bool>("platform_relevant");
  return a;
}

const std::vector<BundledAgent>& BundledAgent::fallbackList() {
  // Built once on first use and shared by reference for the life of the process.
  static const std::vector<BundledAgent> kList = [] {
    std::vector<BundledAgent> list;
    for (auto [name, title] : {std::pair{"claude", "Claude"}, std::pair{"claude-code", "Claude Code CLI"},
                               std::pair{"claude-mcp", "Claude MCP"}, std::pair{"cursor", "Cursor"},
                               std::pair{"codex", "Codex CLI"}}) {
      // The flags follow the field order: not blocked, enabled, platform-relevant. Reordering the
      // fields of BundledAgent would silently swap them.
      list.push_back({name, title, Source::vendor, false, true, true});
    }
    return list;
  }();
  return kList;
}

}  // namespace vantorell::menu
