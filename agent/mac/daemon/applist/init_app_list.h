// The known AI tools: the built-in list of outside vendors' tools, overridden
// and extended by the local policy's agents, and the match of an executable
// against it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/applist/policy_doc/local_policy_doc.h"

namespace vantorell::applist {

struct InitAppListMatch {
  enum Kind : int32_t { kSignature = 0, kName = 1, kNone = 2 };
  int32_t kind = kNone;
  std::string name;
  bool block = false;
};

class InitAppList {
 public:
  InitAppList() = default;
  explicit InitAppList(std::vector<AppListEntry> entries) : entries(std::move(entries)) {}

  std::vector<AppListEntry> entries;  // in match order

  // Signature (team id and signing id) first, then the executable's file name.
  InitAppListMatch Match(std::string_view exe_path, std::string_view team_id,
                         std::string_view signing_id) const;

  static std::string ToLower(std::string_view text);      // ASCII only
  static std::string StripDotExe(std::string_view text);  // drops a final ".exe", any case
};

// A fresh copy of the seven built-in tools.
std::vector<AppListEntry> GetBundledInitAppList();

// Override rows merged over the base by exact name; a disabled override
// removes the base tool, new tools follow the base ones.
std::vector<AppListEntry> MergeBundledWithDelta(const std::vector<AppListEntry>& base,
                                                const std::vector<AppListEntry>& overrides);

// The policy's agents that pass the bundled-name check one at a time, in
// order; each dropped one is logged ("init: dropping invalid local agent ...")
// unless `quiet`. One bad agent never drops the others.
std::vector<AppListEntry> ValidatedLocalAgents(const PolicyDocument& policy, bool quiet);

// The `get_init_applist` reply: the built-in list, not the merged one.
std::string SerializeBundledInitAppListJson(uint64_t daemon_epoch_ns);

}  // namespace vantorell::applist
