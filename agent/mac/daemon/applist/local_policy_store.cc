#include "daemon/applist/local_policy_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "daemon/applist/added_tools_note.h"
#include "daemon/applist/local_policy_stand_in.h"
#include "daemon/applist/local_policy_validation.h"
#include "daemon/applist/shipped_originals.h"
#include "daemon/core/base/logger.h"
#include "daemon/core/base/sha256.h"
#include "shared/fs/atomic_write.h"
#include "shared/fs/kept_file.h"
#include "shared/fs/open_regular_file.h"
#include "shared/fs/read_own_file.h"
#include "shared/fs/read_whole_file.h"
#include "shared/fs/set_aside.h"
#include "shared/fs/staged_write.h"
#include "shared/protocol/policy_limits.h"

namespace vantorell::applist {
namespace {

constexpr size_t kChunk = 64 * 1024;

std::string ParentFolder(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";  // a file directly under "/": flush the root folder
  return path.substr(0, slash);
}

void FlushFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

ssize_t ReadRetry(int fd, char* buf, size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, buf, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// The name prefix, inside the policy's folder, of the temporary files
// SeedLocalPolicyIfAbsent makes with mkstemp.
std::string SeedTempPrefix(const std::string& policy_path) {
  const size_t slash = policy_path.rfind('/');
  return (slash == std::string::npos ? policy_path : policy_path.substr(slash + 1)) + ".seed.";
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool CopyIsThere(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// What stands in for a file that did not load, for the log.
const char* InForceWords(LocalPolicyStore::StandIn stand_in) {
  switch (stand_in) {
    case LocalPolicyStore::StandIn::kLastAdmitted: return "the last admitted policy stands in";
    case LocalPolicyStore::StandIn::kStarterDenyRules: return "the starter's deny rules stand in";
    case LocalPolicyStore::StandIn::kLockdown: return "the AI tools are locked down";
    case LocalPolicyStore::StandIn::kNone: break;
  }
  return "nothing stands in";
}

// The store's digest of the bytes of its file.
std::string DigestOf(const std::string& bytes) {
  std::string digest = Sha256Hex(bytes);
  return digest.empty() ? LocalPolicyStore::kUnreadDigest : digest;
}

// Keeps `path`, which did not read, under "<path>.unreadable-<time>": a
// second link while it stays in place (`once`: the one such link made
// earlier, when there is one), or, for what cannot be linked (a folder), a
// rename, with `moved` set. Empty with errno ENOENT when nothing is there,
// else with `why` when it could not be kept.
// Keeps a file aside under a second name tagged `tag` (moved, when it cannot
// be linked: a folder); `once` takes a name it was already kept under.
std::string KeepAsideTagged(const std::string& path, const char* tag, bool once, std::string& why,
                            bool* moved = nullptr) {
  if (moved) *moved = false;
  std::string aside = once ? vantorell::fs::LinkAsideOnce(path, tag, &why) : vantorell::fs::LinkAside(path, tag, &why);
  if (aside.empty() && errno != ENOENT) {
    aside = vantorell::fs::SetAside(path, tag, &why);
    if (moved) *moved = !aside.empty();
  }
  return aside;
}

// The file holds the starter policy byte for byte: seeded over a missing
// file and never saved since, so nothing in it is the user's.
bool IsStarterText(const std::string& starter_path, const std::string& text) {
  std::string starter;
  return !starter_path.empty() && vantorell::fs::ReadWholeFile(starter_path, starter, text.size()) &&
         starter == text;
}

}  // namespace

LocalPolicy UpgradeShippedOriginals(LocalPolicy doc) {
  UpgradeShippedPaths(doc);
  return LocalPolicy(std::move(doc));  // the move gives the result a new, empty fallback
}

void PublishRuleForms(LocalPolicy& doc) {
  std::vector<RuleMatchForms> file_forms;
  file_forms.reserve(doc.file_rules.size());
  for (const auto& element : doc.file_rules) {
    const FileRule* r = std::get_if<FileRule>(&element);
    file_forms.push_back(r ? CompileRuleForms(r->path, r->enabled, r->action == RuleAction::kDeny) : RuleMatchForms{});
  }
  std::vector<RuleMatchForms> process_forms;
  process_forms.reserve(doc.process_rules.size());
  for (const auto& element : doc.process_rules) {
    const ProcessRule* r = std::get_if<ProcessRule>(&element);
    process_forms.push_back(r ? CompileRuleForms(r->app, r->enabled, r->action == RuleAction::kDeny)
                              : RuleMatchForms{});
  }
  doc.file_rule_forms = std::move(file_forms);
  doc.process_rule_forms = std::move(process_forms);
  doc.forms_owner = &doc;
}

bool AgentsDiffer(const std::vector<AppListEntry>& before, const std::vector<AppListEntry>& after) {
  if (before.size() != after.size()) return true;
  for (size_t i = 0; i < before.size(); ++i) {
    const AppListEntry& a = before[i];
    const AppListEntry& b = after[i];
    if (a.name != b.name || a.display_name != b.display_name || a.enabled != b.enabled || a.block != b.block ||
        a.source != b.source || a.macos != b.macos)
      return true;
  }
  return false;
}

LocalPolicyStore::LocalPolicyStore(std::string path) : LocalPolicyStore(std::move(path), Options{}) {}

LocalPolicyStore::LocalPolicyStore(std::string path, Options options)
    : path_(std::move(path)), options_(std::move(options)) {
  auto empty = std::make_shared<LocalPolicy>();
  PublishRuleForms(*empty);
  Publish(std::move(empty));
  noted_text_ = options_.added_tools_note;
  LoadFromDisk();
}

void LocalPolicyStore::Publish(std::shared_ptr<const LocalPolicy> policy) {
  snapshot_.store(std::move(policy), std::memory_order_release);
}

void LocalPolicyStore::SetFailure(LoadFailure failure, std::string bound, std::string error) {
  std::lock_guard<std::mutex> lock(status_mutex_);
  last_load_failure_ = failure;
  last_load_bound_ = std::move(bound);
  last_load_error_ = std::move(error);
  stand_in_ = StandIn::kNone;
  users_policy_ = false;
}

void LocalPolicyStore::SetUsersPolicy(bool users) {
  std::lock_guard<std::mutex> lock(status_mutex_);
  users_policy_ = users;
}

bool LocalPolicyStore::HoldsUsersPolicy() const {
  std::lock_guard<std::mutex> lock(status_mutex_);
  return users_policy_;
}

LocalPolicyStore::LoadFailure LocalPolicyStore::LastLoadFailure() const {
  std::lock_guard<std::mutex> lock(status_mutex_);
  return last_load_failure_;
}

std::string LocalPolicyStore::LastLoadBound() const {
  std::lock_guard<std::mutex> lock(status_mutex_);
  return last_load_bound_;
}

LocalPolicyStore::StandIn LocalPolicyStore::InForceInstead() const {
  std::lock_guard<std::mutex> lock(status_mutex_);
  return stand_in_;
}

LocalPolicyStore::Held LocalPolicyStore::GetSnapshotWithDigest() const {
  std::lock_guard<std::mutex> lock(status_mutex_);
  return Held{GetSnapshot(), digest_};
}

void LocalPolicyStore::SetDigest(std::string digest) {
  std::lock_guard<std::mutex> lock(status_mutex_);
  digest_ = std::move(digest);
}

std::string LocalPolicyStore::LastLoadError() const {
  std::lock_guard<std::mutex> lock(status_mutex_);
  return last_load_error_;
}

bool LocalPolicyStore::Deserialize(std::string_view text, LocalPolicy& out, std::string& error) {
  return ParsePolicyDocument(text, out, error);
}

bool LocalPolicyStore::Deserialize(std::string_view text, LocalPolicy& out) {
  std::string error;
  return ParsePolicyDocument(text, out, error);
}

std::string LocalPolicyStore::Serialize(const PolicyDocument& doc) { return WritePolicyDocument(doc); }

bool LocalPolicyStore::LoadFromDisk() {
  SetDigest(kUnreadDigest);
  auto fail = [&](LoadFailure kind, const std::string& why) {
    SetFailure(kind, {}, why);
    std::fprintf(stderr, "vantorell: local policy load failed (path=%s): %s\n", path_.c_str(), why.c_str());
    if (kind == LoadFailure::kUnusable) {
      // What was found, so that a save can tell it from a file put there since.
      RememberFileIdentity();
      PublishStandIn(options_.keep_admitted_copy, "not kept");
      Logger::Instance().Emit(LogLevel::kWarn, "local policy load failed (path=%s): %s; %s", path_.c_str(),
                              why.c_str(), InForceWords(InForceInstead()));
    }
    return false;
  };
  struct stat st {};
  if (::lstat(path_.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      if (options_.keep_admitted_copy && StandInForMissingFile()) return false;
      return fail(LoadFailure::kMissing, "file is missing");
    }
    return fail(LoadFailure::kUnusable, std::string("lstat: ") + std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) return fail(LoadFailure::kUnusable, S_ISLNK(st.st_mode) ? "a link" : "not a regular file");

  std::string text;
  {
    std::string open_why;
    int fd = fs::OpenRegularFile(path_, O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0, &open_why);
    if (fd < 0) return fail(LoadFailure::kUnusable, "read error: " + open_why);
    // Rules anyone but this daemon's user may have written are not the rules
    // saved here: what they allow is nobody's choice.
    std::string not_own = ::fstat(fd, &st) == 0 ? fs::NotOwnFileWhy(st) : std::string("fstat failed");
    if (!not_own.empty()) {
      ::close(fd);
      return fail(LoadFailure::kUnusable, not_own);
    }
    std::string chunk(kChunk, '\0');
    bool ok = true;
    for (;;) {
      ssize_t n = ReadRetry(fd, chunk.data(), chunk.size());
      if (n < 0) {
        ok = false;
        break;
      }
      if (n == 0) break;
      text.append(chunk.data(), static_cast<size_t>(n));
    }
    ::close(fd);
    if (!ok) return fail(LoadFailure::kUnusable, "read error");
  }
  SetDigest(DigestOf(text));

  LocalPolicy doc;
  std::string why;
  if (!ParseStoredPolicy(text, doc, why)) return fail(LoadFailure::kUnusable, why);

  // A file past a bound that an older version let through is enforced all
  // the same: dropping it would lose the user's rules and leave the next
  // save to overwrite them. The status names the bound before any save is
  // refused for it, and readers it would break get a clear error instead.
  const ValidationError bound = ValidateStoredBounds(doc);
  const ValidationError destination = bound.ok ? bound : ValidateStoredDestinations(doc);
  auto next = std::make_shared<LocalPolicy>(UpgradeShippedOriginals(std::move(doc)));
  LoadFailure flag = LoadFailure::kNone;
  std::string said = bound.message;
  if (!bound.ok) {
    // Past the saved size but still within a reply: read back whole and
    // flagged like any other bound; only a file no reply carries is "too
    // large" to read.
    const bool unreadable = bound.code == kPolicyTooLarge && MeasuredWrittenSize(Serialize(*next), next->version) >
                                                                 orvane::protocol::kMaxReadablePolicyBytes;
    flag = unreadable ? LoadFailure::kTooLarge : LoadFailure::kOverBound;
    // A destination that does not read is no size: said as what it is,
    // before any other bound the file breaks.
    if (!unreadable && !destination.ok) {
      flag = LoadFailure::kUnreadableDestination;
      said = destination.message == bound.message ? destination.message
                                                  : destination.message + "; also " + bound.message;
    }
    std::fprintf(stderr,
                 "vantorell: local policy loaded past a bound (path=%s): %s; it stays in force until a policy "
                 "within the bounds is saved\n",
                 path_.c_str(), bound.message.c_str());
  }
  PublishRuleForms(*next);
  Publish(std::move(next));
  SetFailure(flag, said);
  SetUsersPolicy(!IsStarterText(options_.starter_path, text));
  RememberFileIdentity();
  if (options_.keep_admitted_copy && !KeepAdmittedCopy(path_, text, why)) {
    std::fprintf(stderr, "vantorell: local policy: could not keep the admitted copy (path=%s): %s\n",
                 AdmittedCopyPath(path_).c_str(), why.c_str());
    log_warnf("local policy: the admitted copy %s could not be written (%s); it is written at the next start\n",
              AdmittedCopyPath(path_).c_str(), why.c_str());
  }
  NoteAddedTools(*GetSnapshot());
  return true;
}

void LocalPolicyStore::NoteAddedTools(const PolicyDocument& admitted) {
  if (!options_.write_added_tools_note) return;
  const std::string text = AddedToolsNoteText(admitted);
  std::lock_guard<std::mutex> lock(note_mutex_);
  if (text == noted_text_) return;
  if (!options_.write_added_tools_note(text)) {
    log_warnf("local policy: the note of the AI tools it adds could not be written to the event store; should "
              "the policy and its admitted copy both fail to read, a lockdown may not know them\n");
    return;
  }
  noted_text_ = text;
}

std::string LocalPolicyStore::AddedToolsWords(std::vector<std::string>* names) const {
  std::lock_guard<std::mutex> lock(status_mutex_);
  if (names) *names = stand_in_noted_;
  if (stand_in_ != StandIn::kStarterDenyRules && stand_in_ != StandIn::kLockdown) return {};
  if (!stand_in_note_read_) {
    return "AI tools the user added may not be known: the daemon's note of them " + stand_in_note_why_ +
           ", so only the built-in tools" +
           (stand_in_ == StandIn::kStarterDenyRules ? std::string(" and the starter's") : std::string()) +
           " are watched";
  }
  if (stand_in_noted_.empty()) return "the saved policy added no AI tools, as the daemon noted";
  std::string list;
  for (const std::string& name : stand_in_noted_) list += (list.empty() ? "" : ", ") + name;
  return "the AI tools the user added are known from the daemon's note of them and watched: " + list;
}

bool LocalPolicyStore::AddedToolsKnown() const {
  std::lock_guard<std::mutex> lock(status_mutex_);
  return stand_in_note_read_;
}

bool LocalPolicyStore::StandInForMissingFile() {
  const std::string copy = AdmittedCopyPath(path_);
  struct stat st {};
  if (::lstat(copy.c_str(), &st) != 0 && errno == ENOENT) {
    if (!options_.admitted_before) {
      // Nothing shows that a policy was. A starter that is there would have
      // been written as the file: it could not be (a full disk), and its deny
      // rules stand in until a policy is saved, never nothing.
      LocalPolicy starter;
      std::string starter_why;
      if (!ReadStarterDenyRules(options_.starter_path, starter, starter_why)) return false;
      const std::string error = "file is missing and the starter policy could not be written in its place";
      SetFailure(LoadFailure::kMissing, {}, error);
      PublishStandIn(false, "none yet");
      const char* in_force = InForceWords(InForceInstead());
      Logger::Instance().Emit(LogLevel::kWarn, "local policy (path=%s): %s; %s until a policy is saved",
                              path_.c_str(), error.c_str(), in_force);
      return true;
    }
    // Rules were admitted here, and neither copy of them is left: nobody
    // can know what they denied.
    const std::string error =
        options_.admitted_guess.empty()
            ? "file is missing and so is its admitted copy, though a policy was admitted on this device before: the "
              "saved rules were lost"
            : "file is missing and so is its admitted copy, and nothing noted says whether a policy was ever "
              "admitted on this device (" +
                  options_.admitted_guess + "): saved rules may have been lost, so they are taken as lost";
    SetFailure(LoadFailure::kMissing, {}, error);
    PublishStandIn(false, "missing");
    const char* in_force = InForceWords(InForceInstead());
    std::fprintf(stderr, "vantorell: local policy (path=%s): %s; %s\n", path_.c_str(), error.c_str(), in_force);
    Logger::Instance().Emit(LogLevel::kWarn, "local policy (path=%s): %s; %s until a policy is saved", path_.c_str(),
                            error.c_str(), in_force);
    return true;
  }
  LocalPolicy admitted;
  std::string copy_why;
  if (ReadAdmittedCopy(path_, admitted, copy_why)) {
    // It could not be written back as the file (a full disk): it stands in.
    SetFailure(LoadFailure::kMissing, {}, "file is missing; its admitted copy is enforced in its place");
    PublishStandIn(true, {});
    return true;
  }
  // A copy that does not read shows that a policy was, with rules nobody
  // can know now: the starter's deny rules, or a lockdown, stand in. The
  // copy stays where it is, so that every start until a save sees the same
  // and stands in the same way (set aside, the next start would take this
  // for a first one), and is kept once under a name of its own as well:
  // the save that replaces it leaves its bytes there.
  std::string aside_why;
  const std::string aside = vantorell::fs::LinkAsideOnce(copy, "unreadable", &aside_why);
  std::string error = "file is missing and its admitted copy does not read (" + copy_why + ")";
  if (aside.empty()) {
    error += "; the copy could not be kept aside (" + aside_why + ") and is not written over";
  } else {
    error += "; the copy is kept as " + aside.substr(aside.rfind('/') + 1);
  }
  {
    std::lock_guard<std::mutex> lock(status_mutex_);
    admitted_copy_unread_ = true;
  }
  SetFailure(LoadFailure::kMissing, {}, error);
  PublishStandIn(false, "does not read (" + copy_why + ")");
  const char* in_force = InForceWords(InForceInstead());
  std::fprintf(stderr, "vantorell: local policy (path=%s): %s; %s\n", path_.c_str(), error.c_str(), in_force);
  Logger::Instance().Emit(LogLevel::kWarn, "local policy (path=%s): %s; %s", path_.c_str(), error.c_str(), in_force);
  return true;
}

void LocalPolicyStore::SetOrgLockdown(bool on) {
  std::lock_guard<std::mutex> lock(write_mutex_);
  if (on && !org_lockdown_policy_) {
    auto lockdown = std::make_shared<LocalPolicy>(LockdownPolicy());
    PublishRuleForms(*lockdown);
    org_lockdown_policy_ = std::move(lockdown);
  }
  if (org_lockdown_.exchange(on) == on) return;
  Logger::Instance().Emit(on ? LogLevel::kError : LogLevel::kInfo, "%s",
                          on ? "local policy: the organisation's policy is lost; the AI tools are locked down: every "
                               "program they start, file they touch and connection they make is refused until the "
                               "server sends it"
                             : "local policy: the organisation's policy is known again; the lockdown of the AI tools "
                               "ends");
}

void LocalPolicyStore::PublishStandIn(bool read_copy, std::string copy_why) {
  auto stand_in = std::make_shared<LocalPolicy>();
  StandIn kind = StandIn::kNone;
  std::string starter_why;
  const bool copy_read = read_copy && ReadAdmittedCopy(path_, *stand_in, copy_why);
  if (read_copy && !copy_read && CopyIsThere(AdmittedCopyPath(path_))) {
    std::lock_guard<std::mutex> lock(status_mutex_);
    admitted_copy_unread_ = true;
  }
  if (copy_read) {
    kind = StandIn::kLastAdmitted;
    std::fprintf(stderr,
                 "vantorell: local policy: the last admitted policy (version %d, path=%s) is enforced in place of "
                 "the file that did not load\n",
                 stand_in->version, AdmittedCopyPath(path_).c_str());
  } else if (ReadStarterDenyRules(options_.starter_path, *stand_in, starter_why)) {
    kind = StandIn::kStarterDenyRules;
    std::fprintf(stderr,
                 "vantorell: local policy: no admitted copy (%s); the starter's deny rules (path=%s) are enforced in "
                 "place of the file that did not load\n",
                 copy_why.c_str(), options_.starter_path.c_str());
  } else {
    // Rules nobody can read may have denied anything: an empty policy in
    // their place would let the AI tools do all of it.
    kind = StandIn::kLockdown;
    *stand_in = LockdownPolicy();
  }
  // Standing in for rules that did not read, the starter's denies and the
  // lockdown watch the tools those rules added too, as the event store
  // noted them when they were admitted.
  std::vector<AppListEntry> noted;
  std::string note_why = options_.added_tools_note_why.empty() ? "is not there" : options_.added_tools_note_why;
  std::string note_text;
  {
    std::lock_guard<std::mutex> lock(note_mutex_);
    note_text = noted_text_;
  }
  const bool note_read =
      kind != StandIn::kLastAdmitted && !note_text.empty() && ReadAddedToolsNote(note_text, noted, note_why);
  if (note_read) AddNotedTools(stand_in->agents, noted);
  if (kind == StandIn::kLockdown) {
    std::string tools_line =
        note_read ? std::string("every program they start, file they touch and connection they make is refused")
                  : "every program the built-in AI tools start, file they touch and connection they make is "
                    "refused; AI tools the user added may not be known (the daemon's note of them " +
                        note_why + ") and are not";
    if (note_read && !noted.empty()) {
      tools_line += "; the tools the user added are known from the daemon's note:";
      for (const AppListEntry& tool : noted) tools_line += " " + tool.name;
    }
    const std::string line = "local policy: nothing stands in for the file that did not load (path=" + path_ +
                             "; admitted copy: " + copy_why + "; starter: " + starter_why +
                             "); the AI tools are locked down: " + tools_line + " until a policy is saved";
    std::fprintf(stderr, "vantorell: %s\n", line.c_str());
    Logger::Instance().Emit(LogLevel::kError, "%s", line.c_str());
  } else if (kind == StandIn::kStarterDenyRules && !note_read) {
    Logger::Instance().Emit(LogLevel::kWarn,
                            "local policy: AI tools the user added may not be known (the daemon's note of them %s): "
                            "the starter's deny rules reach only the built-in tools and the starter's",
                            note_why.c_str());
  }
  auto next = std::make_shared<LocalPolicy>(UpgradeShippedOriginals(std::move(*stand_in)));
  PublishRuleForms(*next);
  Publish(std::move(next));
  std::lock_guard<std::mutex> lock(status_mutex_);
  stand_in_ = kind;
  users_policy_ = kind == StandIn::kLastAdmitted;
  stand_in_note_read_ = note_read;
  stand_in_note_why_ = note_why;
  stand_in_noted_.clear();
  for (const AppListEntry& tool : noted) stand_in_noted_.push_back(tool.name);
}

namespace {

std::optional<std::array<int64_t, 5>> FileIdentity(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return std::array<int64_t, 5>{static_cast<int64_t>(st.st_dev), static_cast<int64_t>(st.st_ino),
                                static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec),
                                static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

}  // namespace

const char* LocalPolicyStore::UnusableFileAsideTag(bool too_large, int& lstat_errno) const {
  lstat_errno = 0;
  struct stat st {};
  if (::lstat(path_.c_str(), &st) != 0) {
    lstat_errno = errno;
    return nullptr;
  }
  // An empty file holds nothing to keep.
  if (S_ISREG(st.st_mode) && st.st_size == 0) return nullptr;
  // A file put in its place since (rules restored by hand) is not the one
  // that did not load: it is kept under the name of a change.
  bool changed = false;
  {
    const std::optional<std::array<int64_t, 5>> now = FileIdentity(path_);
    std::lock_guard<std::mutex> lock(status_mutex_);
    changed = file_identity_ != now;
  }
  return changed ? "changed" : too_large ? "too-large" : "unreadable";
}

std::string LocalPolicyStore::KeptAsidePrefix() const {
  const LoadFailure loaded = LastLoadFailure();
  if (loaded != LoadFailure::kUnusable && loaded != LoadFailure::kTooLarge) return std::string();
  int lstat_errno = 0;
  const char* tag = UnusableFileAsideTag(loaded == LoadFailure::kTooLarge, lstat_errno);
  return tag ? path_ + "." + tag + "-" : std::string();
}

bool LocalPolicyStore::KeepUnusableFileAside(std::string& aside, bool& moved, std::string& why, bool too_large) {
  aside.clear();
  moved = false;
  int lstat_errno = 0;
  const char* tag = UnusableFileAsideTag(too_large, lstat_errno);
  if (!tag) return lstat_errno == 0 || lstat_errno == ENOENT;
  aside = KeepAsideTagged(path_, tag, /*once=*/false, why, &moved);
  if (aside.empty()) return errno == ENOENT;
  const bool changed = std::string_view(tag) == "changed";
  const char* what = changed     ? "changed outside the daemon since it was read"
                     : too_large ? "too large to read back"
                                 : "that did not load";
  std::fprintf(stderr, "vantorell: local policy: the file %s is kept as %s\n", what, aside.c_str());
  log_warnf("local policy: the file %s is kept as %s before the save replaces it\n", what, aside.c_str());
  return true;
}

bool LocalPolicyStore::KeepUnreadCopyAside(std::string& why) {
  {
    std::lock_guard<std::mutex> lock(status_mutex_);
    if (!admitted_copy_unread_) return true;
  }
  const std::string copy = AdmittedCopyPath(path_);
  const std::string aside = KeepAsideTagged(copy, "unreadable", /*once=*/true, why);
  if (aside.empty() && errno != ENOENT) return false;
  if (!aside.empty()) {
    Logger::Instance().Emit(LogLevel::kWarn,
                            "local policy: the admitted copy that did not read is kept as %s; the save replaces it",
                            aside.c_str());
  }
  std::lock_guard<std::mutex> lock(status_mutex_);
  admitted_copy_unread_ = false;
  return true;
}


void LocalPolicyStore::RememberFileIdentity() {
  std::optional<std::array<int64_t, 5>> identity = FileIdentity(path_);
  std::lock_guard<std::mutex> lock(status_mutex_);
  file_identity_ = identity;
}

bool LocalPolicyStore::KeepChangedFileAside(std::string& aside, std::string& why) {
  aside.clear();
  const std::optional<std::array<int64_t, 5>> now = FileIdentity(path_);
  if (!now) return true;
  {
    std::lock_guard<std::mutex> lock(status_mutex_);
    if (file_identity_ == now) return true;
  }
  aside = vantorell::fs::LinkAside(path_, "changed", &why);
  if (aside.empty()) return false;
  std::fprintf(stderr,
               "vantorell: local policy: the file changed outside the daemon since it was read; it is kept as %s "
               "before the save replaces it\n",
               aside.c_str());
  log_warnf("local policy: the file changed outside the daemon since it was read; it is kept as %s before the save "
            "replaces it\n",
            aside.c_str());
  return true;
}

ApplyOutcome LocalPolicyStore::Apply(const LocalPolicy& candidate, int32_t expected_version,
                                     const std::optional<std::string>& expected_digest) {
  ApplyOutcome out;
  auto refuse = [&](ValidationError v) {
    out.status = ApplyOutcome::kInvalid;
    out.code = std::move(v.code);
    out.message = std::move(v.message);
    // A save that only keeps what the loaded file already broke is told so:
    // the status named it at load, and the rule is not the user's edit.
    const std::string bound = LastLoadBound();
    if (!out.message.empty() && (out.message == bound || bound.rfind(out.message + "; also ", 0) == 0)) {
      out.message += out.code == kPolicyTooLarge
                         ? "; the saved policy is already that large: remove rules until it fits, then save"
                         : "; the saved policy already has it: change or remove that rule, then save";
    }
    return out;
  };
  if (ValidationError v = ValidateLocalPolicyForSave(candidate); !v.ok) return refuse(std::move(v));
  std::lock_guard<std::mutex> lock(write_mutex_);
  const std::shared_ptr<const LocalPolicy> current = GetSnapshot();
  if (expected_version != current->version) {
    out.status = ApplyOutcome::kConflict;
    out.code = "E_VERSION_CONFLICT";
    out.message = "expected " + std::to_string(expected_version) + ", current " + std::to_string(current->version);
    out.version = current->version;
    return out;
  }
  if (expected_digest && *expected_digest != GetSnapshotWithDigest().digest) {
    out.status = ApplyOutcome::kConflict;
    out.code = "E_VERSION_CONFLICT";
    out.message = "the stored policy at version " + std::to_string(current->version) +
                  " is not the one the save is based on";
    out.version = current->version;
    return out;
  }
  // Versions only grow by one; at the top of the range the write is refused
  // rather than wrapping to a negative version that no client could expect.
  if (current->version == std::numeric_limits<int32_t>::max()) {
    out.status = ApplyOutcome::kIo;
    out.code = "E_IO";
    out.message = "write failed: policy version " + std::to_string(current->version) + " is the highest possible";
    return out;
  }
  auto next = std::make_shared<LocalPolicy>(candidate);
  UpgradeShippedPaths(*next);
  next->version = current->version + 1;
  // The bound holds for the very text written, with its upgraded paths and
  // its version, so what is stored here loads and saves again within it.
  const std::string text = Serialize(*next);
  if (ValidationError v = ValidateWrittenSize(text, next->version); !v.ok) return refuse(std::move(v));
  // The admitted copy is what stands in should the file not load: it is
  // written before the file is replaced, and a save whose copy cannot be
  // kept (a full disk) is refused with the file and the copy as they were.
  vantorell::fs::StagedWrite copy;
  std::string copy_why;
  if (options_.keep_admitted_copy) {
    const bool kept = KeepUnreadCopyAside(copy_why);
    if (!kept || !StageAdmittedCopy(path_, text, copy, copy_why)) {
      out.status = ApplyOutcome::kIo;
      out.code = "E_IO";
      out.message = kept ? "write failed: the policy's admitted copy, which stands in should the file not load, "
                           "could not be written (" + copy_why + "); nothing was changed"
                         : "write failed: the admitted copy that does not read could not be kept aside (" +
                               copy_why + ") and is not written over; nothing was changed";
      std::fprintf(stderr, "vantorell: local policy write refused (path=%s): %s\n", path_.c_str(),
                   out.message.c_str());
      log_warnf("local policy: a save was refused: %s\n", out.message.c_str());
      return out;
    }
  }
  // A file that did not load is the user's until they replace it knowingly:
  // it is kept aside, never written over.
  std::string aside, aside_why;
  bool moved = false;
  // So is one in force that no client can read back: its rules were never
  // seen by whoever replaces it.
  const LoadFailure loaded = LastLoadFailure();
  if ((loaded == LoadFailure::kUnusable || loaded == LoadFailure::kTooLarge) &&
      !KeepUnusableFileAside(aside, moved, aside_why, loaded == LoadFailure::kTooLarge)) {
    out.status = ApplyOutcome::kIo;
    out.code = "E_IO";
    out.message = std::string("write failed: the policy file that ") +
                  (loaded == LoadFailure::kTooLarge ? "is too large to read back" : "did not load") +
                  " could not be kept aside (" + aside_why + "); nothing was changed";
    std::fprintf(stderr, "vantorell: local policy write refused (path=%s): %s\n", path_.c_str(), out.message.c_str());
    return out;
  }
  if (loaded != LoadFailure::kUnusable && loaded != LoadFailure::kTooLarge && !KeepChangedFileAside(aside, aside_why)) {
    out.status = ApplyOutcome::kIo;
    out.code = "E_IO";
    out.message = "write failed: the policy file changed since it was read and could not be kept aside (" +
                  aside_why + ")";
    std::fprintf(stderr, "vantorell: local policy write refused (path=%s): %s\n", path_.c_str(), out.message.c_str());
    return out;
  }
  vantorell::fs::AtomicWriteOptions write_options;
  // What a seeding killed before its link left beside the file.
  write_options.mkstemp_temp_prefix = SeedTempPrefix(path_);
  vantorell::fs::AtomicWriteFailure failure;
  if (!vantorell::fs::AtomicWrite(path_, text, write_options, &failure)) {
    out.status = ApplyOutcome::kIo;
    out.code = "E_IO";
    out.message = "write failed";
    std::fprintf(stderr, "vantorell: local policy write failed (path=%s): %s\n", path_.c_str(),
                 std::strerror(failure.error));
    // Nothing replaced it: it stays (or goes back) where the next start
    // reads it, and the extra name goes.
    if (moved) {
      vantorell::fs::PutBack(aside, path_);
    } else if (!aside.empty()) {
      ::unlink(aside.c_str());
    }
    return out;
  }
  RememberFileIdentity();
  PublishRuleForms(*next);
  out.version = next->version;
  out.kept_aside = aside;
  out.agents_changed = AgentsDiffer(current->agents, candidate.agents);
  {
    // Read together by GetSnapshotWithDigest.
    std::lock_guard<std::mutex> lock(status_mutex_);
    Publish(std::move(next));
    digest_ = DigestOf(text);
  }
  SetFailure(LoadFailure::kNone);
  SetUsersPolicy(true);
  // A rename takes no room; should it fail all the same, the next start
  // writes the copy from the file it loads.
  if (!copy.Commit()) {
    log_warnf("local policy: the admitted copy %s could not be put in place (%s); it is written at the next start\n",
              AdmittedCopyPath(path_).c_str(), std::strerror(errno));
  }
  NoteAddedTools(candidate);
  return out;
}

const char* SeedResultName(SeedResult result) {
  switch (result) {
    case SeedResult::kSeeded: return "seeded";
    case SeedResult::kNotAbsent: return "not_absent";
    case SeedResult::kNoStarter: return "no_starter";
    case SeedResult::kFailed: return "failed";
    case SeedResult::kLostRace: return "lost_race";
  }
  return "unknown";
}

SeedResult SeedLocalPolicyIfAbsent(const std::string& policy_path, const std::string& starter_path,
                                   const std::function<void()>& hook) {
  struct stat st {};
  if (::lstat(policy_path.c_str(), &st) == 0 || errno != ENOENT) return SeedResult::kNotAbsent;

  int starter = ::open(starter_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (starter < 0) return SeedResult::kNoStarter;

  std::string temp_name = policy_path + ".seed.XXXXXX";
  int temp = ::mkostemp(temp_name.data(), O_CLOEXEC);
  bool temp_named = temp >= 0;
  auto finish = [&](SeedResult result) {
    if (starter >= 0) ::close(starter);
    if (temp >= 0) ::close(temp);
    if (temp_named) ::unlink(temp_name.c_str());
    return result;
  };
  if (temp < 0) return finish(SeedResult::kFailed);

  std::string chunk(kChunk, '\0');
  for (;;) {
    ssize_t n = ReadRetry(starter, chunk.data(), chunk.size());
    if (n < 0) return finish(SeedResult::kFailed);
    if (n == 0) break;
    if (!WriteAll(temp, chunk.data(), static_cast<size_t>(n))) return finish(SeedResult::kFailed);
  }
  ::close(starter);
  starter = -1;
  if (::fchmod(temp, 0644) != 0) return finish(SeedResult::kFailed);
  if (::geteuid() == 0 && ::fchown(temp, 0, 0) != 0) return finish(SeedResult::kFailed);
  if (::fsync(temp) != 0) return finish(SeedResult::kFailed);
  const int closing = temp;
  temp = -1;
  if (::close(closing) != 0) return finish(SeedResult::kFailed);

  if (hook) hook();

  if (::link(temp_name.c_str(), policy_path.c_str()) != 0) {
    return finish(errno == EEXIST ? SeedResult::kLostRace : SeedResult::kFailed);
  }
  ::unlink(temp_name.c_str());
  temp_named = false;
  FlushFolder(ParentFolder(policy_path));
  return finish(SeedResult::kSeeded);
}

std::string PolicyFolderOfDbPath(const std::string& db_path) {
  size_t slash = db_path.rfind('/');
  return slash == std::string::npos ? "." : db_path.substr(0, slash);
}

}  // namespace vantorell::applist
