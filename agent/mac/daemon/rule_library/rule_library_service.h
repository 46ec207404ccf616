// The daemon's one rule-library object: the persisted state, the parsed
// catalogue, the one-job-at-a-time runner, and the dependencies through
// which it reads and writes the local policy, downloads the catalogue,
// tells the time and logs. It knows nothing of the daemon or of the local
// policy document: it sees three rule lists and reaches the policy only
// through the callbacks of RuleLibraryDeps.
//
// Verb handlers run on control connection threads and answer from copies;
// every change runs as a job on the runner's thread, and what a job changes
// in the service's own data is applied, together with recording its result
// and writing the state file, in one locked step when it completes.
//
// The data jobs touch lives in a shared part that the jobs in flight keep
// alive, so the service may even be destroyed from its own worker thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "daemon/rule_library/catalog_fetch.h"
#include "daemon/rule_library/group_edits.h"
#include "daemon/rule_library/job_runner.h"
#include "daemon/rule_library/rule_library_model.h"
#include "daemon/rule_library/rule_library_state.h"

namespace vantorell::rule_library_svc {

// The answer of the policy write callback.
struct PolicyWriteResult {
  enum Status : int { kOk = 0, kConflict = 1, kFailed = 2 };
  int status = kOk;
  std::string message;  // why, for kFailed; may be empty
};

// Every callable may be empty: not provided.
struct RuleLibraryDeps {
  std::string state_path;  // "<db folder>/rule_library.json"
  rule_library::PlatformHooks hooks;
  rule_library::CapacityCheck check_capacity;
  std::string catalog_url;
  std::string user_agent;
  std::string ca_file;  // extra CA bundle for the download; empty: the system store
  // False (or absent): the library is the organisation's; every verb refuses.
  std::function<bool()> is_personal;
  std::function<bool(rule_library::Lists& lists, int32_t& version, std::string& error)> read_policy;
  std::function<PolicyWriteResult(const rule_library::Lists& lists, int32_t expected_version)> apply_policy;
  std::function<CatalogFetchStatus(const CatalogFetchOptions&, std::string& body, std::string& error)> fetch_catalog;
  std::function<std::string()> now_utc;  // "YYYY-MM-DDTHH:MM:SSZ"
  std::function<void(const std::string&)> log;
};

class RuleLibraryService {
 public:
  // A self-contained copy of the service's data.
  struct Snapshot {
    rule_library::State state;
    rule_library::Catalog catalog;
    bool has_catalog = false;
    bool catalog_stale = false;
  };
  // What a job leaves behind for the service to apply under its lock.
  using CommitStep = std::function<void(Snapshot& data)>;
  using JobBody = std::function<rule_library::ResultEntry(const std::atomic<bool>& cancel, CommitStep& commit)>;

  // Starts the runner's worker; reads no file.
  explicit RuleLibraryService(RuleLibraryDeps deps);
  ~RuleLibraryService();
  RuleLibraryService(const RuleLibraryService&) = delete;
  RuleLibraryService& operator=(const RuleLibraryService&) = delete;

  // Reads the state file and parses the stored catalogue again; settles a
  // fetch that a stop interrupted between its two writes.
  void Load();
  // No further job; the running one is told to give up; waits for the
  // worker unless called on it.
  void Shutdown();

  Snapshot TakeSnapshot() const;

  std::string HandleGet(const std::string& request);
  std::string HandleResetPreview(const std::string& request);
  std::string HandleAckNotice(const std::string& request);
  std::string HandleFetch(const std::string& request);
  std::string HandleAdd(const std::string& request);
  std::string HandleRemove(const std::string& request);
  std::string HandleSetMode(const std::string& request);

  const RuleLibraryDeps& deps() const;

  struct Core;

 private:
  std::string SubmitJob(const std::string& request_id, const std::string& action, JobBody body);
  // A fetch recorded in the state before its policy write, with the state
  // after it never written: taken in when the policy holds its rules,
  // dropped when not, and the state written. Holds mu.
  void SettlePendingFetchLocked();
  bool IsPersonal() const;

  std::shared_ptr<Core> core_;
  rule_library::JobRunner runner_;
};

}  // namespace vantorell::rule_library_svc
