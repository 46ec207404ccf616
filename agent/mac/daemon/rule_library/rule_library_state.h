// What the rule library keeps across restarts, and the text of its state
// file "rule_library.json": one compact JSON object with the mode, the last
// accepted catalogue exactly as downloaded, the processed keys, the last 16
// job results and the labels not yet shown to the user. Pure: the service
// reads and writes the file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "daemon/rule_library/group_edits.h"
#include "daemon/rule_library/rule_library_model.h"

namespace vantorell::rule_library {

inline constexpr size_t kMaxRecentResults = 16;

// The outcome of one finished job.
struct ResultEntry {
  std::string request_id;
  std::string action;
  bool ok = false;
  std::string reason;
  std::string at;
};

struct State {
  Mode mode = Mode::kAddOn;
  std::string fetched_at;
  std::string catalog_raw;
  ProcessedSet processed;
  std::vector<ResultEntry> recent_results;  // oldest first
  std::vector<std::string> unseen_added;
};

std::string SerializeState(const State& state);
// True with `state` replaced; false with `error` and `state` untouched.
bool ParseState(const std::string& text, State& state, std::string& error);
// Appends and keeps the last 16.
void PushResult(State& state, ResultEntry entry);
// The newest entry with that request id; none for an empty id.
std::optional<ResultEntry> FindResult(const State& state, const std::string& request_id);

}  // namespace vantorell::rule_library
