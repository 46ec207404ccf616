/*
 * Reads a policy file, stages it with its differences from the displayed policy, and applies it
 * once the user confirms. importFile fills pending_ from a callback, and a ticket lets only the
 * newest call do so. commit takes the staged import out and checks the edit right, the state of
 * the held rules and whether the comparison still holds. It then either replaces unreadable rules
 * or backs up the saved policy before importing.
 */
#include "VantorellMenu/ViewModels/PolicyImport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QPointer>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "VantorellMenu/Utilities/DateStamps.h"
#include "VantorellMenu/ViewModels/PolicyViewModel.h"
#include "shared/fs/atomic_write.h"
#include "shared/uuid/uuid.h"

namespace vantorell::menu {
namespace {

// Closes the descriptor on every way out, including the throws below. Copying is deleted because
// two owners would close the same number twice, and by then it might belong to another file.
class FdBox {
 public:
  explicit FdBox(int fd) : fd_(fd) {}
  ~FdBox() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdBox(const FdBox&) = delete;
  FdBox& operator=(const FdBox&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

LocalPolicy ReadPolicyImportFile(const std::string& path) {
  // Non-blocking open: a FIFO picked by mistake must not hang the window.
  FdBox fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) throw ImportReadError(std::string("open: ") + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw ImportReadError(std::string("stat: ") + std::strerror(errno));
  // Checked on the open descriptor rather than the path, so the file tested is the one read.
  // Directories, devices and FIFOs stop here.
  if (!S_ISREG(st.st_mode)) throw ImportReadError("not a regular file");
  if (st.st_size > static_cast<off_t>(PolicyJSON::kMaxImportBytes)) {
    throw ImportError::tooLarge(static_cast<int64_t>(st.st_size));
  }
  // Room for one byte over the limit: a file that grows after fstat can't fill memory, yet still
  // ends up longer than one exactly at the limit.
  std::string bytes(PolicyJSON::kMaxImportBytes + 1, '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    // A read broken off by a signal has delivered nothing and is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw ImportReadError(std::string("read: ") + std::strerror(errno));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return PolicyJSON::importJSON(bytes);
}

// "/a/b.json" gives a backup in "/a"; a bare "b.json" has no parent folder, so the backup name
// alone is returned, relative to the working directory.
std::string PolicyBackupPathBeside(const std::string& importPath, std::time_t now) {
  std::filesystem::path folder = std::filesystem::path(importPath).parent_path();
  std::string name = "orvane-policy-backup-" + BackupTimestamp(now) + ".json";
  return folder.empty() ? name : (folder / name).string();
}

bool WritePolicyBackup(const std::string& path, std::string_view contents) {
  fs::AtomicWriteOptions options;
  // As readable as any file the user writes there (the umask decides).
  options.mode = 0666;
  options.exact_mode = false;
  // The random part keeps two writes to the same path from sharing a temporary file.
  options.temp_name = "." + std::filesystem::path(path).filename().string() + "." + uuid::GenerateString() + ".tmp";
  return fs::AtomicWrite(path, contents, options);
}

PolicyImportController::PolicyImportController(PolicyViewModel& policy, std::function<bool()> canEdit,
                                               QObject* parent, std::function<std::optional<std::string>()> whyNot)
    : QObject(parent), policy_(policy), canEdit_(std::move(canEdit)), whyNot_(std::move(whyNot)) {}

void PolicyImportController::importFile(const std::string& path) {
  // Taken before the file is read, so a newer import outdates an older one still waiting for its
  // starter policy even when the newer file can't be read.
  const int64_t ticket = ticket_.next();
  LocalPolicy imported;
  try {
    imported = ReadPolicyImportFile(path);
  } catch (const ImportError& e) {
    policy_.surfaceImportError(e.errorDescription().empty() ? "Could not import the selected file."
                                                            : e.errorDescription());
    return;
  } catch (const std::exception&) {
    policy_.surfaceImportError(kReadFailed);
    return;
  }
  if (std::optional<std::string> why = stagingRefusal()) return policy_.surfaceImportError(*why);
  QPointer<PolicyImportController> self(this);
  policy_.starterForImport([this, self, ticket, path, imported = std::move(imported)](
                               std::optional<LocalPolicy> starter, const std::string&) {
    // The pointer is tested first: ticket_ is a member and must not be touched once the controller
    // is gone.
    if (!self || !ticket_.isCurrent(ticket)) return;
    // Asked again: the saved rules may have become unreadable meanwhile.
    if (std::optional<std::string> why = stagingRefusal()) return policy_.surfaceImportError(*why);
    PolicyJSON::Reconciled reconciled = PolicyJSON::reconcileBuiltIns(imported, starter);
    PendingImport staged;
    staged.id = uuid::GenerateString();
    // Measured against what the editor shows; over unreadable rules the
    // confirmation shows no differences, as there is nothing to measure.
    if (const LocalPolicy* shown = policy_.displayed()) staged.diff = PolicyJSON::diff(*shown, reconciled.policy);
    staged.policy = std::move(reconciled.policy);
    staged.demoted = reconciled.demoted;
    staged.backupPath = PolicyBackupPathBeside(path, std::time(nullptr));
    staged.replacesUnreadable = policy_.unreadable();
    // Kept so that commit can tell whether the policy moved on while the sheet was open.
    staged.comparedWithVersion = policy_.localPolicyVersion();
    pending_ = std::move(staged);
    emit pendingChanged();
  });
}

// None means staging may go on: the rules are read, or the daemon refused them but named a
// version, which replacing them needs.
std::optional<std::string> PolicyImportController::stagingRefusal() const {
  const HeldPolicy& held = policy_.held();
  if (held.isRead()) return std::nullopt;
  if (const DaemonRefusal* refusal = held.refusal()) {
    if (refusal->version) return std::nullopt;
    return std::string(kUnreadableNoVersion);
  }
  return std::string(kNotReadYet);
}

// Returns true when the import was offered again instead of applied. Staged against version 7 with
// 8 now current, it is offered again even if the differences are equal. Two refusals are compared
// only by presence, not by content. The staged policy, id and backup path are kept.
bool PolicyImportController::restagedIfOutdated(PendingImport staged) {
  const LocalPolicy* shown = policy_.displayed();
  const PolicyJSON::Diff diff = shown ? PolicyJSON::diff(*shown, staged.policy) : PolicyJSON::Diff{};
  std::optional<DaemonRefusal> unreadable = policy_.unreadable();
  const std::optional<int64_t> version = policy_.localPolicyVersion();
  if (version == staged.comparedWithVersion && diff == staged.diff &&
      unreadable.has_value() == staged.replacesUnreadable.has_value()) {
    return false;
  }
  staged.diff = diff;
  staged.replacesUnreadable = std::move(unreadable);
  staged.comparedWithVersion = version;
  pending_ = std::move(staged);
  emit pendingChanged();
  policy_.surfaceImportError(kComparedAgain);
  return true;
}

void PolicyImportController::cancel() {
  if (!pending_) return;
  pending_.reset();
  emit pendingChanged();
}

void PolicyImportController::commit() {
  if (!pending_) return;
  // Taken out before any check, so a second commit finds nothing pending and an early return
  // leaves nothing staged.
  PendingImport staged = std::move(*pending_);
  pending_.reset();
  emit pendingChanged();
  // A missing canEdit_ counts as no right to edit.
  if (!canEdit_ || !canEdit_()) {
    // The sheet has gone: what stopped the import is said, never nothing.
    std::optional<std::string> why = whyNot_ ? whyNot_() : std::nullopt;
    policy_.surfaceImportError(std::string("Nothing was imported. ") +
                               why.value_or("Rules can't be changed on this Mac right now."));
    return;
  }
  // The sheet's counts must still be what the import replaces; a sheet
  // answered after another save landed imports nothing and is offered again.
  if (std::optional<std::string> why = stagingRefusal()) return policy_.surfaceImportError(*why);
  if (restagedIfOutdated(staged)) return;
  if (staged.replacesUnreadable) {
    // The user saw that no backup is possible and chose to replace them.
    policy_.replaceUnreadable(staged.policy, staged.replacesUnreadable->version.value_or(-1),
                              staged.replacesUnreadable->policyDigest);
    return;
  }
  // Without the saved policy there is nothing to back up: a backup of
  // anything else would be a backup of nothing.
  const LocalPolicy* saved = policy_.localPolicy();
  if (!saved) {
    policy_.surfaceImportError(policy_.unreadable() ? kNoBackupUnreadable : kNotReadYet);
    return;
  }
  // The backup holds the saved policy, not an open draft. It must be written before importPolicy
  // runs: if encoding or writing fails, commit returns with the import not applied.
  std::string backup;
  try {
    backup = PolicyJSON::exportJSON(*saved, true);
  } catch (const ImportError& e) {
    policy_.surfaceImportError(e.errorDescription().empty() ? kBackupExportFailed : e.errorDescription());
    return;
  }
  if (!WritePolicyBackup(staged.backupPath, backup)) {
    policy_.surfaceImportError(kBackupFailed);
    return;
  }
  policy_.importPolicy(staged.policy);
}

}  // namespace vantorell::menu
