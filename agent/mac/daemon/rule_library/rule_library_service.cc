/*
 * Owns the library's saved state and runs its jobs one request at a time. Load fills the in-memory
 * data from the state file and settles a fetch that was cut short; it replaces that data whole, so
 * it belongs before the first job. SubmitJob then hands a body to the runner, and the completion
 * applies the body's commit step, records the result and writes the file. The data sits in a Core
 * shared with the job closures and guarded by its mutex, while TakeSnapshot gives readers a copy.
 */
#include "daemon/rule_library/rule_library_service.h"

#include "daemon/rule_library/catalog_parser.h"
#include "daemon/rule_library/rule_library_core.h"
#include "shared/json/json_text.h"

namespace vantorell::rule_library_svc {

namespace {

// The state file is small; anything past this is not ours.
constexpr size_t kMaxStateFileBytes = 8 * 1024 * 1024;

fs::KeptFileOptions StateFileOptions() { return {.max_bytes = kMaxStateFileBytes, .set_aside_on_read = false}; }

}  // namespace

// Takes the mutex itself, so the caller must not hold it. A returned value is the finished error
// reply.
std::optional<std::string> RuleLibraryService::Core::RefuseWhileUnreadable() const {
  std::lock_guard<std::mutex> lock(mu);
  if (!state_file_refused) return std::nullopt;
  return ErrorReply(kStateUnreadable, "The rule library's saved choices can't be read (" + state_file_error +
                                          "). Choose what happens to new groups to start again.");
}

bool RuleLibraryService::Core::PersistLocked() {
  // The commit of a mode job clears this flag, so the write that follows in the same completion
  // can replace the unreadable file. A failed write leaves the data in memory as it is.
  if (state_file_refused) return false;
  std::string error;
  if (!state_file->Write(rule_library::SerializeState(data.state), &error)) {
    Log("warn: could not write the rule library state file " + deps.state_path + ": " + error);
    return false;
  }
  return true;
}

// The runner's duplicate check holds the core weakly, so it does not keep it alive, and answers
// false once the core is gone. It locks the core's mutex, so it must not be called by a thread
// that holds it.
RuleLibraryService::RuleLibraryService(RuleLibraryDeps deps)
    : core_(std::make_shared<Core>()),
      runner_([core = std::weak_ptr<Core>(core_)](const std::string& request_id) {
        std::shared_ptr<Core> c = core.lock();
        if (!c) return false;
        std::lock_guard<std::mutex> lock(c->mu);
        return rule_library::FindResult(c->data.state, request_id).has_value();
      }) {
  core_->deps = std::move(deps);
  // Needs the state path, so it comes after the dependencies are moved in.
  core_->state_file = std::make_unique<fs::KeptFile>(core_->deps.state_path, StateFileOptions());
  core_->hooks = std::move(core_->deps.hooks);
  // The hooks now live only in the core; the copy seen through deps() is left empty.
  core_->deps.hooks = {};
}

RuleLibraryService::~RuleLibraryService() { Shutdown(); }

const RuleLibraryDeps& RuleLibraryService::deps() const { return core_->deps; }

// Reading and parsing work on a local snapshot without the lock, which is taken only to put the
// result in place.
void RuleLibraryService::Load() {
  Snapshot loaded;
  const fs::KeptFileRead read = core_->state_file->Read([&](const std::string& text, std::string& error) {
    return rule_library::ParseState(text, loaded.state, error) ? fs::KeptTextVerdict::kWhole
                                                               : fs::KeptTextVerdict::kNot;
  });
  const std::string why = read.error;
  const bool refused = !why.empty();
  if (refused) {
    // Nothing that builds on the state (the user's mode, the rules already
    // dealt with) runs on a stand-in for it; the user's next choice of mode
    // starts afresh and keeps this file aside.
    core_->Log("error: the rule library state file " + core_->deps.state_path + " can't be read (" + why +
               "); it is kept as it is, and nothing that depends on it runs until a mode is chosen again");
  }
  if (!loaded.state.catalog_raw.empty()) {
    std::string error;
    // The catalogue is stored as raw text and parsed again with the present hooks. When that
    // fails, the text stays in the state and the catalogue is marked stale.
    if (core_->hooks.min_version_ok && core_->hooks.parse_rule &&
        rule_library::ParseCatalog(loaded.state.catalog_raw, core_->hooks, loaded.catalog, error)) {
      loaded.has_catalog = true;
    } else {
      if (error.empty()) error = "no rule parser";
      core_->Log("warn: the stored rule library catalog no longer parses (" + error +
                 "); get the latest rules again");
      loaded.catalog_stale = true;
    }
  }
  std::lock_guard<std::mutex> lock(core_->mu);
  core_->data = std::move(loaded);
  core_->state_file_refused = refused;
  core_->state_file_error = refused ? why : std::string();
  // Runs under the same lock that installs the data, so no snapshot shows the unsettled fetch
  // before this has looked at it. The policy is read while the lock is held, so read_policy must
  // not call back into anything that takes it.
  SettlePendingFetchLocked();
}

// A fetch records itself before it writes the policy, so a leftover record alone does not tell
// whether its rules were saved. The policy decides: if it holds the inserted keys the fetch is
// completed, otherwise the record is dropped. The caller holds the mutex.
void RuleLibraryService::SettlePendingFetchLocked() {
  const std::optional<rule_library::PendingFetch>& pending = core_->data.state.pending_fetch;
  if (!pending) return;
  rule_library::Lists lists;
  int32_t version = 0;
  std::string error;
  if (!core_->deps.read_policy || !core_->deps.read_policy(lists, version, error)) {
    core_->Log("warn: a fetch stopped before its state was saved; it is settled once the saved rules can be read (" +
               error + ")");
    // The record stays in the state, so a later call can still decide.
    return;
  }
  // Copied because `pending` refers into the state that the calls below change, and the id is
  // still needed for the log.
  const std::string request_id = pending->request_id;
  if (rule_library::HoldsAll(lists, pending->inserted)) {
    rule_library::CompletePendingFetch(core_->data.state, core_->Now());
    std::string catalog_error;
    // Parsed anew from the state after completion, so that the catalogue in memory matches the
    // text stored there.
    core_->data.catalog = {};
    core_->data.has_catalog =
        core_->hooks.min_version_ok && core_->hooks.parse_rule &&
        rule_library::ParseCatalog(core_->data.state.catalog_raw, core_->hooks, core_->data.catalog, catalog_error);
    core_->data.catalog_stale = !core_->data.has_catalog;
    core_->Log("fetch " + request_id +
               " had saved its rules when the daemon stopped; its groups are listed and named in the notice");
  } else {
    rule_library::DropPendingFetch(core_->data.state, core_->Now());
    core_->Log("fetch " + request_id + " stopped before its rules were saved; nothing of it is kept");
  }
  core_->PersistLocked();
}

void RuleLibraryService::Shutdown() { runner_.Shutdown(); }

RuleLibraryService::Snapshot RuleLibraryService::TakeSnapshot() const { return core_->Take(); }

// A missing callback counts as not personal.
bool RuleLibraryService::IsPersonal() const { return core_->deps.is_personal && core_->deps.is_personal(); }

std::string RuleLibraryService::SubmitJob(const std::string& request_id, const std::string& action, JobBody body) {
  {
    // The lock ends with this block, before the runner is called: its duplicate check takes the
    // same mutex, which one thread cannot lock twice.
    std::lock_guard<std::mutex> lock(core_->mu);
    if (rule_library::FindResult(core_->data.state, request_id)) {
      return ErrorReply("duplicate_request", "This request was already handled.");
    }
  }
  if (runner_.IsRunning(request_id)) return ErrorReply("duplicate_request", "This request is already running.");
  // Shared by two closures: the body fills it on the runner's thread, and the completion runs it.
  // A body that leaves it empty changes nothing in the data.
  auto commit = std::make_shared<CommitStep>();
  rule_library::JobRunner::Job job = [body = std::move(body), commit](const std::atomic<bool>& cancel) {
    return body(cancel, *commit);
  };
  rule_library::JobRunner::OnDone on_done = [core = core_, commit](const rule_library::ResultEntry& result) {
    rule_library::ResultEntry entry = result;
    entry.at = core->deps.now_utc ? core->deps.now_utc() : std::string();
    if (!entry.ok) core->Log("warn: " + entry.action + " " + entry.request_id + " failed: " + entry.reason);
    std::lock_guard<std::mutex> lock(core->mu);
    // Runs for failed jobs too; a failed fetch uses it to forget its pending record. Commit,
    // result and file write share one lock, so a snapshot sees the change together with its
    // result.
    if (*commit) (*commit)(core->data);
    rule_library::PushResult(core->data.state, std::move(entry));
    core->PersistLocked();
  };
  switch (runner_.Submit(request_id, action, std::move(job), std::move(on_done))) {
    // Accepted means only that the job was taken on. Its outcome appears later as a result under
    // this request id.
    case rule_library::SubmitResult::kAccepted: {
      std::string reply = "{\"ok\":true,\"accepted\":true,\"request_id\":";
      json::AppendQuoted(reply, request_id);
      reply += '}';
      return reply;
    }
    case rule_library::SubmitResult::kBusy:
      return ErrorReply("busy", "Another rule library action is still running.");
    case rule_library::SubmitResult::kShuttingDown:
      return ErrorReply("shutting_down", "Orvane is shutting down.");
    case rule_library::SubmitResult::kDuplicate:
      break;
  }
  return ErrorReply("duplicate_request", "This request was already handled.");
}

}  // namespace vantorell::rule_library_svc
