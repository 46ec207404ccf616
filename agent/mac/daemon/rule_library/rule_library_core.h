// Inside the rule library service: the shared part that verb handlers, job
// bodies and completions reach, and the job bodies themselves.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "daemon/rule_library/rule_library_service.h"
#include "shared/fs/kept_file.h"

namespace vantorell::rule_library_svc {

struct RuleLibraryService::Core {
  RuleLibraryDeps deps;
  rule_library::PlatformHooks hooks;
  // The state file, at deps.state_path: one that does not read stays where
  // it is until a mode is chosen again.
  std::unique_ptr<fs::KeptFile> state_file;
  mutable std::mutex mu;
  Snapshot data;  // guarded by mu
  // The state file held something that is not our state (corrupt, not a
  // regular file, someone else's): it is kept as it is and never
  // overwritten with the lesser state in memory. Guarded by mu.
  bool state_file_refused = false;
  // Why, in words, while refused. Guarded by mu.
  std::string state_file_error;

  Snapshot Take() const {
    std::lock_guard<std::mutex> lock(mu);
    return data;
  }
  // Writes the state file; the caller holds mu.
  bool PersistLocked();
  // The refusal of a job that builds on the state while the file holding
  // it cannot be read; none otherwise.
  std::optional<std::string> RefuseWhileUnreadable() const;
  std::string Now() const { return deps.now_utc ? deps.now_utc() : std::string(); }
  void Log(const std::string& message) const {
    if (deps.log) deps.log(message);
  }
};

// What a planner wants done with the lists it was given.
struct Plan {
  enum Kind : int { kWrite = 0, kUnchanged = 1, kRefused = 2 };
  int kind = kUnchanged;
  rule_library::Lists lists;  // kWrite
  std::string reason;         // kRefused
};
using Planner = std::function<Plan(const rule_library::Lists& current)>;

// Read, plan, write; one more read and plan after a version conflict.
bool ApplyToPolicy(const RuleLibraryDeps& deps, const Planner& planner, std::string& error);

// The error reply of these verbs: {"ok":false,"error":code,"detail":detail}.
std::string ErrorReply(const std::string& code, const std::string& detail);
const char* EditCodeKey(rule_library::EditCode code);

using CorePtr = std::shared_ptr<RuleLibraryService::Core>;
RuleLibraryService::JobBody MakeFetchJob(CorePtr core, std::string request_id);
RuleLibraryService::JobBody MakeAddJob(CorePtr core, std::string group);
RuleLibraryService::JobBody MakeRemoveJob(CorePtr core, std::string group, bool include_edited);
// Choosing a mode while the state file cannot be read starts a fresh state
// with that mode, the unreadable file kept aside.
RuleLibraryService::JobBody MakeSetModeJob(CorePtr core, rule_library::Mode mode);

// The error code of a verb refused while the state file cannot be read.
inline constexpr const char* kStateUnreadable = "state_unreadable";

}  // namespace vantorell::rule_library_svc
