#include "daemon/applist/local_policy_stand_in.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "daemon/applist/local_policy_store.h"
#include "daemon/applist/local_policy_validation.h"
#include "shared/fs/atomic_write.h"
#include "shared/fs/open_regular_file.h"
#include "shared/fs/read_own_file.h"
#include "shared/fs/staged_write.h"

namespace vantorell::applist {
namespace {

// Far past any policy a version of the daemon wrote or loaded in force; a
// copy larger than this is not one this store kept.
constexpr size_t kMaxCopyBytes = 64u * 1024 * 1024;

// kSelf also checks the file's ownership and is used for the admitted copy; kAny skips that check
// and is used for the starter.
enum class Owner { kAny, kSelf };

// Reads a regular file reached without a link at its last step.
bool ReadNoFollow(const std::string& path, Owner owner, std::string& text, std::string& why) {
  text.clear();
  const int fd = fs::OpenRegularFile(path, O_RDONLY | O_NOFOLLOW, 0, &why);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    why = std::string("fstat: ") + std::strerror(errno);
    ::close(fd);
    return false;
  }
  // A copy someone else may have written is not the one this store kept.
  if (owner == Owner::kSelf) {
    // The check uses the status of the open descriptor, so it speaks for the very file read below,
    // even if the path is replaced meanwhile.
    if (std::string not_own = fs::NotOwnFileWhy(st); !not_own.empty()) {
      why = std::move(not_own);
      ::close(fd);
      return false;
    }
  }
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = std::string("read error: ") + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(chunk, static_cast<size_t>(n));
    // Checked after each chunk rather than from the reported size, so a file that grows while it
    // is read is still stopped, at most 65536 bytes past the limit. Exactly 67108864 bytes still
    // passes.
    if (text.size() > kMaxCopyBytes) {
      why = "larger than " + std::to_string(kMaxCopyBytes) + " bytes";
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  return true;
}

template <typename Element, typename Rule>
void KeepDenyRules(std::vector<Element>& list) {
  // Elements that hold no rule go too, while a deny rule stays whether or not it is enabled.
  list.erase(std::remove_if(list.begin(), list.end(),
                            [](const Element& element) {
                              const Rule* rule = std::get_if<Rule>(&element);
                              return rule == nullptr || rule->action != RuleAction::kDeny;
                            }),
             list.end());
}

}  // namespace

std::string AdmittedCopyPath(const std::string& policy_path) { return policy_path + ".admitted"; }

bool ParseStoredPolicy(std::string_view text, LocalPolicy& out, std::string& why) {
  if (text.empty()) {
    why = "file is empty";
    return false;
  }
  // Parsing goes into a local document, so `out` changes only once both checks have passed.
  LocalPolicy doc;
  std::string error;
  if (!LocalPolicyStore::Deserialize(text, doc, error)) {
    why = "deserialize: " + error;
    return false;
  }
  if (ValidationError v = ValidateLocalPolicy(doc); !v.ok) {
    why = "validation: " + v.code + " \u2014 " + v.message;
    return false;
  }
  out = std::move(doc);
  return true;
}

bool KeepAdmittedCopy(const std::string& policy_path, std::string_view text, std::string& why) {
  const std::string copy = AdmittedCopyPath(policy_path);
  std::string held;
  std::string ignored;
  // A copy that is absent, unreadable or not this user's is no error here: the reason is dropped
  // and a new copy is written.
  if (ReadNoFollow(copy, Owner::kSelf, held, ignored) && held == text) return true;
  fs::AtomicWriteFailure failure;
  if (fs::AtomicWrite(copy, text, {}, &failure)) return true;
  why = std::strerror(failure.error);
  return false;
}

bool StageAdmittedCopy(const std::string& policy_path, std::string_view text, fs::StagedWrite& staged,
                       std::string& why) {
  // Drops whatever an earlier call staged, so that the early return below cannot leave old text
  // waiting for a commit. True therefore means either that new text is staged or that none was
  // needed.
  staged.Discard();
  const std::string copy = AdmittedCopyPath(policy_path);
  std::string held;
  std::string ignored;
  if (ReadNoFollow(copy, Owner::kSelf, held, ignored) && held == text) return true;
  if (staged.Stage(copy, text)) return true;
  why = std::strerror(errno);
  return false;
}

bool ReadAdmittedCopy(const std::string& policy_path, LocalPolicy& out, std::string& why) {
  std::string text;
  if (!ReadNoFollow(AdmittedCopyPath(policy_path), Owner::kSelf, text, why)) return false;
  return ParseStoredPolicy(text, out, why);
}

AdmittedCopyRestore RestoreAdmittedCopyIfAbsent(const std::string& policy_path, std::string& why) {
  struct stat st {};
  // Only ENOENT counts as absent. With any other error, such as a folder that cannot be searched,
  // the file may exist, so nothing is written. lstat also makes a dangling link count as there.
  if (::lstat(policy_path.c_str(), &st) == 0 || errno != ENOENT) {
    why = "the policy file is there";
    return AdmittedCopyRestore::kFileThere;
  }
  const std::string copy = AdmittedCopyPath(policy_path);
  if (::lstat(copy.c_str(), &st) != 0 && errno == ENOENT) {
    why = "no admitted copy";
    return AdmittedCopyRestore::kNoCopy;
  }
  std::string text;
  LocalPolicy parsed;
  // The parsed policy is only a test that the copy would load; the original bytes are what gets
  // written back, so the file and its copy stay identical.
  if (!ReadNoFollow(copy, Owner::kSelf, text, why) || !ParseStoredPolicy(text, parsed, why)) {
    return AdmittedCopyRestore::kCopyUnreadable;
  }
  fs::AtomicWriteFailure failure;
  if (fs::AtomicWrite(policy_path, text, {}, &failure)) return AdmittedCopyRestore::kRestored;
  why = std::strerror(failure.error);
  return AdmittedCopyRestore::kWriteFailed;
}

bool ReadStarterDenyRules(const std::string& starter_path, LocalPolicy& out, std::string& why) {
  if (starter_path.empty()) {
    why = "no starter policy";
    return false;
  }
  std::string text;
  LocalPolicy starter;
  if (!ReadNoFollow(starter_path, Owner::kAny, text, why) || !ParseStoredPolicy(text, starter, why)) return false;
  KeepDenyRules<PolicyDocument::ProcessElement, ProcessRule>(starter.process_rules);
  KeepDenyRules<PolicyDocument::FileElement, FileRule>(starter.file_rules);
  KeepDenyRules<PolicyDocument::NetworkElement, NetworkRule>(starter.network_rules);
  std::erase_if(starter.agents, [](const AppListEntry& agent) { return !agent.enabled; });
  // The store compares a save's expected version with the one in force, so a save made over these
  // rules must expect 0 and is stored as version 1.
  starter.version = 0;
  out = std::move(starter);
  return true;
}

LocalPolicy LockdownPolicy() {
  // Built in memory without reading a file, so it is still available when both the copy and the
  // starter have failed.
  LocalPolicy lockdown;
  lockdown.default_action = "deny";
  ProcessRule every_program;
  every_program.id = kLockdownRuleId;
  every_program.action = RuleAction::kDeny;  // an empty `app` matches every program
  lockdown.process_rules.emplace_back(std::move(every_program));
  FileRule every_file;
  every_file.id = kLockdownRuleId;
  every_file.path = "/**";
  every_file.operation = Operation::kAny;
  every_file.action = RuleAction::kDeny;
  lockdown.file_rules.emplace_back(std::move(every_file));
  return lockdown;
}

}  // namespace vantorell::applist
