// Importing a local policy from a file the user picked: read and validate it,
// stage it against the daemon's starter policy and what the editor shows,
// and on confirmation back up the saved policy beside the file before the
// imported one becomes the draft. Over saved rules not read yet nothing is
// staged (there is nothing to back up or compare with). Nothing reaches the daemon here: the draft
// is saved like any edit. GUI thread.
#pragma once

#include <QObject>

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "VantorellMenu/CtlClient/DaemonRefusal.h"
#include "VantorellMenu/Models/LocalPolicy.h"
#include "VantorellMenu/Models/PolicyJSON.h"

namespace vantorell::menu {

class PolicyViewModel;

// The file could not be opened, is no regular file, or failed to read.
class ImportReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Takes the size from the open file before reading, so an oversized file is
// refused without being loaded, and reads at most one byte past the limit
// (a file that grows meanwhile still fails the size check). Throws
// ImportError or ImportReadError.
LocalPolicy ReadPolicyImportFile(const std::string& path);

// "<folder of importPath>/orvane-policy-backup-<local time stamp>.json".
std::string PolicyBackupPathBeside(const std::string& importPath, std::time_t now);

// Replaces `path` through a temporary file in the same folder and a rename:
// an existing file or symbolic link at `path` is replaced, never written
// through, and a failure leaves it as it was.
bool WritePolicyBackup(const std::string& path, std::string_view contents);

struct PendingImport {
  std::string id;
  LocalPolicy policy;
  PolicyJSON::Diff diff;
  int64_t demoted = 0;
  std::string backupPath;
  // Staged while the daemon held saved rules it would not send (its refusal,
  // with their version): there is nothing to back up, and confirming
  // replaces those rules, knowingly, instead of making a draft.
  std::optional<DaemonRefusal> replacesUnreadable;
  // The saved version `diff` was measured against (none when not read).
  std::optional<int64_t> comparedWithVersion;
};

class PolicyImportController : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kReadFailed = "Could not read the selected file.";
  static constexpr const char* kBackupFailed = "Backup failed; import cancelled to avoid data loss.";
  static constexpr const char* kBackupExportFailed = "Backup failed; import cancelled.";
  static constexpr const char* kNoBackupUnreadable =
      "No backup could be made: Orvane can't read the saved rules. Nothing was imported; import the file again to "
      "replace them.";
  static constexpr const char* kNotReadYet =
      "Nothing was imported: Orvane hasn't read your saved rules yet, so there is nothing to back up or compare "
      "with. Try again once the Orvane service answers.";
  static constexpr const char* kComparedAgain =
      "Nothing was imported: the saved rules changed since the file was compared with them. It has been compared "
      "again with the rules as they are now; look at the changes and import again.";
  static constexpr const char* kUnreadableNoVersion =
      "Nothing was imported: Orvane can't read your saved rules, and the Orvane service named no version of them "
      "to replace.";

  // `canEdit` is asked when the user confirms; when it says no, `whyNot`
  // (may be empty) gives the sentence the editor shows.
  PolicyImportController(PolicyViewModel& policy, std::function<bool()> canEdit, QObject* parent = nullptr,
                         std::function<std::optional<std::string>()> whyNot = {});

  // Reads, validates and stages the file; a failure becomes the policy
  // editor's error. The staging waits for the daemon's starter policy, and
  // only the newest import is ever staged.
  void importFile(const std::string& path);

  const std::optional<PendingImport>& pending() const { return pending_; }
  void cancel();
  // Backs up the saved policy, then makes the staged one the draft; or, for
  // an import staged over unreadable rules, replaces them.
  void commit();

 signals:
  void pendingChanged();

 private:
  // Why no import can be staged over what the editor holds now (saved rules
  // not read, or unreadable with no version to replace); none when one can.
  std::optional<std::string> stagingRefusal() const;
  // Measures `staged` against what the editor shows now. When that is not
  // what its sheet showed (another save landed meanwhile), it is staged
  // again with the new comparison and true; false when the sheet still holds.
  bool restagedIfOutdated(PendingImport staged);

  PolicyViewModel& policy_;
  std::function<bool()> canEdit_;
  std::function<std::optional<std::string>()> whyNot_;
  ImportTicket ticket_;
  std::optional<PendingImport> pending_;
};

}  // namespace vantorell::menu
