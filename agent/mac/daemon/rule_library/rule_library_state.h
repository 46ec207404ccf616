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
#include "shared/protocol/policy_limits.h"

namespace vantorell::rule_library {

inline constexpr size_t kMaxRecentResults = 16;

// Room `rule_library_get` keeps for the labels of unacknowledged additions,
// and so how many of them are kept: each label is at most
// kMaxPolicyLabelBytes, listed with up to six bytes for each of its bytes,
// its quotes and a comma. Older ones are dropped and the reply says
// "truncated", so a user who never opens the notice does not make the state
// file or the reply grow with every fetch.
inline constexpr size_t kUnseenShareBytes = 64 * 1024;
inline constexpr size_t kMaxUnseenAdded = kUnseenShareBytes / (6 * orvane::protocol::kMaxPolicyLabelBytes + 3);
static_assert(kMaxUnseenAdded >= 16);

// The outcome of one finished job.
struct ResultEntry {
  std::string request_id;
  std::string action;
  bool ok = false;
  std::string reason;
  std::string at;
};

// A fetch recorded before it writes the local policy: what the state write
// after that policy write records. A daemon stopped between the two writes
// finds it at its next start and settles it against the policy: the rules
// it inserts are there (the fetch happened) or not (it did not).
struct PendingFetch {
  std::string request_id;
  std::string catalog_raw;
  std::string fetched_at;
  ProcessedSet processed;
  std::vector<std::string> added_labels;
  std::vector<std::string> inserted;  // processed keys of the rules the policy write inserts
};

struct State {
  Mode mode = Mode::kAddOn;
  std::string fetched_at;
  std::string catalog_raw;
  ProcessedSet processed;
  std::vector<ResultEntry> recent_results;  // oldest first
  std::vector<std::string> unseen_added;  // oldest first, at most kMaxUnseenAdded
  // Older unacknowledged labels were dropped to keep the list bounded.
  bool unseen_cut = false;
  std::optional<PendingFetch> pending_fetch;
};

std::string SerializeState(const State& state);
// True with `state` replaced; false with `error` and `state` untouched.
bool ParseState(const std::string& text, State& state, std::string& error);
// Takes in what a pending fetch records (catalogue, time, processed keys,
// the labels for the notice) and its result: the policy holds its rules.
void CompletePendingFetch(State& state, const std::string& at);
// Drops a pending fetch whose policy write never happened, with its result.
void DropPendingFetch(State& state, const std::string& at);
// Appends and keeps the last 16.
void PushResult(State& state, ResultEntry entry);
// Records a label the user has not seen yet: once, newest last, dropping
// the oldest past kMaxUnseenAdded.
void NoteUnseenAdded(State& state, const std::string& label);
// Forgets the unseen labels once the user has seen them.
void ClearUnseenAdded(State& state);
// The newest entry with that request id; none for an empty id.
std::optional<ResultEntry> FindResult(const State& state, const std::string& request_id);

}  // namespace vantorell::rule_library
