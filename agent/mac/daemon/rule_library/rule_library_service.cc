#include "daemon/rule_library/rule_library_service.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "daemon/rule_library/catalog_parser.h"
#include "daemon/rule_library/rule_library_core.h"
#include "shared/fs/atomic_write.h"
#include "shared/json/json_text.h"

namespace vantorell::rule_library_svc {

namespace {

// The state file is small; anything past this is not ours.
constexpr size_t kMaxStateFileBytes = 8 * 1024 * 1024;

enum class ReadResult { kRead, kMissing, kUnreadable };

// Reads without following a link at the last step.
ReadResult ReadStateFile(const std::string& path, std::string& text) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ReadResult::kMissing : ReadResult::kUnreadable;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return ReadResult::kUnreadable;
  }
  char chunk[8192];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof(chunk));
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return ReadResult::kUnreadable;
    }
    if (n == 0) break;
    text.append(chunk, static_cast<size_t>(n));
    if (text.size() > kMaxStateFileBytes) {
      ::close(fd);
      return ReadResult::kUnreadable;
    }
  }
  ::close(fd);
  return ReadResult::kRead;
}

}  // namespace

bool RuleLibraryService::Core::PersistLocked() {
  if (state_file_refused) return false;
  fs::AtomicWriteFailure failure;
  if (!fs::AtomicWrite(deps.state_path, rule_library::SerializeState(data.state), {}, &failure)) {
    Log("warn: could not write the rule library state file " + deps.state_path + ": " +
        std::strerror(failure.error));
    return false;
  }
  return true;
}

RuleLibraryService::RuleLibraryService(RuleLibraryDeps deps)
    : core_(std::make_shared<Core>()),
      runner_([core = std::weak_ptr<Core>(core_)](const std::string& request_id) {
        std::shared_ptr<Core> c = core.lock();
        if (!c) return false;
        std::lock_guard<std::mutex> lock(c->mu);
        return rule_library::FindResult(c->data.state, request_id).has_value();
      }) {
  core_->deps = std::move(deps);
  core_->hooks = std::move(core_->deps.hooks);
  core_->deps.hooks = {};
}

RuleLibraryService::~RuleLibraryService() { Shutdown(); }

const RuleLibraryDeps& RuleLibraryService::deps() const { return core_->deps; }

void RuleLibraryService::Load() {
  Snapshot loaded;
  bool refused = false;
  std::string text;
  switch (ReadStateFile(core_->deps.state_path, text)) {
    case ReadResult::kMissing: break;
    case ReadResult::kUnreadable:
      refused = true;
      core_->Log("error: the rule library state file " + core_->deps.state_path +
                 " cannot be read; it is left as it is and nothing is saved to it until it is fixed or removed");
      break;
    case ReadResult::kRead: {
      std::string error;
      if (!rule_library::ParseState(text, loaded.state, error)) {
        refused = true;
        core_->Log("error: the rule library state file " + core_->deps.state_path + " is refused (" + error +
                   "); it is left as it is and nothing is saved to it until it is fixed or removed");
      }
      break;
    }
  }
  if (!loaded.state.catalog_raw.empty()) {
    std::string error;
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
}

void RuleLibraryService::Shutdown() { runner_.Shutdown(); }

RuleLibraryService::Snapshot RuleLibraryService::TakeSnapshot() const { return core_->Take(); }

bool RuleLibraryService::IsPersonal() const { return core_->deps.is_personal && core_->deps.is_personal(); }

std::string RuleLibraryService::SubmitJob(const std::string& request_id, const std::string& action, JobBody body) {
  {
    std::lock_guard<std::mutex> lock(core_->mu);
    if (rule_library::FindResult(core_->data.state, request_id)) {
      return ErrorReply("duplicate_request", "This request was already handled.");
    }
  }
  if (runner_.IsRunning(request_id)) return ErrorReply("duplicate_request", "This request is already running.");
  auto commit = std::make_shared<CommitStep>();
  rule_library::JobRunner::Job job = [body = std::move(body), commit](const std::atomic<bool>& cancel) {
    return body(cancel, *commit);
  };
  rule_library::JobRunner::OnDone on_done = [core = core_, commit](const rule_library::ResultEntry& result) {
    rule_library::ResultEntry entry = result;
    entry.at = core->deps.now_utc ? core->deps.now_utc() : std::string();
    if (!entry.ok) core->Log("warn: " + entry.action + " " + entry.request_id + " failed: " + entry.reason);
    std::lock_guard<std::mutex> lock(core->mu);
    if (*commit) (*commit)(core->data);
    rule_library::PushResult(core->data.state, std::move(entry));
    core->PersistLocked();
  };
  switch (runner_.Submit(request_id, action, std::move(job), std::move(on_done))) {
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
