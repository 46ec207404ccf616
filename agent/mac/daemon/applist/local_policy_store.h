// The versioned store of the local policy file: load once, publish immutable
// snapshots for lock-free readers, replace only through a validated,
// versioned, atomic Apply. A file that does not load never leaves the user
// without their denies: the last policy the store admitted, or the starter's
// deny rules, or else a lockdown of the AI tools stands in until a save
// replaces the file, and the file is kept aside rather than overwritten.
// Also the seeding of a first installation from the starter file.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/applist/local_policy.h"

namespace vantorell::applist {

struct ApplyOutcome {
  enum Status : int32_t { kOk = 0, kInvalid = 1, kConflict = 2, kIo = 3 };
  int32_t status = kOk;
  std::string code;     // validation code, "E_VERSION_CONFLICT", "E_IO"
  std::string message;
  int32_t version = 0;  // new version (ok), current version (conflict), else 0
  bool agents_changed = false;
  // ok: where the file the save replaced is kept (one that did not load,
  // was too large to read back, or changed outside the daemon); empty when
  // nothing was kept.
  std::string kept_aside;
};

class LocalPolicyStore {
 public:
  // kTooLarge and kOverBound: the file loaded and is in force, but an older
  // version let it past a bound of what may be stored: its saved size
  // (larger than a client may send or read back) or one of its texts or
  // counts. Saving a policy within the bounds replaces it.
  // kUnreadableDestination: likewise, with a network rule's destination that
  // does not read as what its kind says (a deny of it closes every address
  // on its ports, an allow of it opens nothing); said before any other bound.
  enum class LoadFailure : int32_t {
    kNone = 0,
    kMissing = 1,
    kUnusable = 2,
    kTooLarge = 3,
    kOverBound = 4,
    kUnreadableDestination = 5
  };

  // What is in force while the file is kUnusable, or kMissing with its
  // admitted copy still there: the last policy admitted
  // (from the copy kept beside the file), or the starter's deny rules, or,
  // when neither can be read, the lockdown of the AI tools (LockdownPolicy:
  // everything a watched process starts or opens refused, and the network
  // rules withheld from the filter, which then blocks the tools' every
  // connection). kNone when the file loaded, or is missing with no admitted
  // copy.
  enum class StandIn : int32_t { kNone = 0, kLastAdmitted = 1, kStarterDenyRules = 2, kLockdown = 3 };

  struct Options {
    // Keeps each policy it admits (a file loaded, a save) in the copy at
    // AdmittedCopyPath(path), and enforces that copy while the file does
    // not load.
    bool keep_admitted_copy = false;
    // The starter policy, whose deny rules stand in when neither the file
    // nor the admitted copy loads; empty: none.
    std::string starter_path;
    // A policy was admitted on this device before: a file missing with its
    // admitted copy was lost, and the starter's deny rules (or a lockdown)
    // stand in for it, said, as for a copy that does not read.
    bool admitted_before = false;
    // Set when `admitted_before` is not noted but taken from a sign of an
    // earlier run (the sign, in words): a loss is then said as one that may
    // be, and enforced as one.
    std::string admitted_guess;
    // The note of the AI tools the last admitted policy added
    // (AddedToolsNoteText), as read from the event store at this start;
    // empty with `added_tools_note_why` when there is none or it did not
    // read. The starter's denies or the lockdown, standing in, watch them.
    std::string added_tools_note;
    std::string added_tools_note_why;
    // Writes the note anew once a policy is admitted (a file loaded, a
    // save) whose tools it does not hold yet. False: it was not written.
    std::function<bool(const std::string&)> write_added_tools_note;
  };

  // Publishes the empty document, then loads `path`. Never fails.
  explicit LocalPolicyStore(std::string path);
  LocalPolicyStore(std::string path, Options options);
  LocalPolicyStore(const LocalPolicyStore&) = delete;
  LocalPolicyStore& operator=(const LocalPolicyStore&) = delete;

  // Reads, checks and publishes the file; on failure prints
  // "vantorell: local policy load failed (path=...): ..." to stderr.
  bool LoadFromDisk();

  std::shared_ptr<const LocalPolicy> GetSnapshot() const {
    return snapshot_.load(std::memory_order_acquire);
  }
  // What the evaluator enforces: the lockdown while the organisation's
  // policy is lost (SetOrgLockdown), else GetSnapshot. The user's policy is
  // kept, read and saved as ever meanwhile.
  std::shared_ptr<const LocalPolicy> EnforcedSnapshot() const {
    if (org_lockdown_.load(std::memory_order_acquire)) return org_lockdown_policy_;
    return snapshot_.load(std::memory_order_acquire);
  }
  // The organisation's policy was kept on this device and no copy of it is
  // left: its denies are not known, so until the server sends it again the
  // AI tools are locked down as for a local policy that does not read
  // (every program they start and file they touch refused, their network
  // rules withheld from the filter).
  void SetOrgLockdown(bool on);
  bool OrgLockdown() const { return org_lockdown_.load(std::memory_order_acquire); }

  // Refused as a version conflict, writing nothing, when the store is not
  // at `expected_version` or, when given, its digest is not
  // `expected_digest`: versions alone cannot tell two policies apart across
  // a restart (a file restored at the version a client read).
  ApplyOutcome Apply(const LocalPolicy& candidate, int32_t expected_version,
                     const std::optional<std::string>& expected_digest = std::nullopt);

  // What is in force and the digest of what the store holds, taken together.
  struct Held {
    std::shared_ptr<const LocalPolicy> policy;
    std::string digest;
  };
  Held GetSnapshotWithDigest() const;
  // SHA-256 (hex) of the bytes of the policy file as last read at load (a
  // file that did not load too) or written by a save; kUnreadDigest when
  // there were no bytes to read (a missing file, one that could not be read).
  static constexpr const char* kUnreadDigest = "0000000000000000000000000000000000000000000000000000000000000000";

  LoadFailure LastLoadFailure() const;
  StandIn InForceInstead() const;
  // Whether the policy in force is the user's own: one saved here, or a
  // file (or its admitted copy) that loaded. False while the starter's deny
  // rules or the lockdown stand in, while the file is missing with no copy,
  // and while the file holds the starter's bytes as seeded with no save
  // since: the user's tool list is not known then.
  bool HoldsUsersPolicy() const;
  // While the starter's denies or the lockdown stand in: which AI tools the
  // user added are known, from the event store's note, or that they may not
  // be. Empty otherwise. `names`: the noted tools' names.
  std::string AddedToolsWords(std::vector<std::string>* names = nullptr) const;
  // While they stand in: whether the AI tools the user added are known
  // (the note read), so that a reader says what is refused and no more.
  bool AddedToolsKnown() const;
  // For kMissing and kUnusable, why the file did not load, as the load
  // failure line says it; else empty.
  std::string LastLoadError() const;
  // For kTooLarge, kOverBound and kUnreadableDestination, the bound the
  // loaded file breaks, as a save refusal would say it ("... id is 300 bytes;
  // the limit is 256"), the destination first; else empty.
  std::string LastLoadBound() const;
  const std::string& path() const { return path_; }
  // Where a save would keep the file that did not load (kUnusable) or is
  // too large to read back (kTooLarge) aside, as it stands now: the name up
  // to the save's UTC time ("<path>.too-large-"); empty when no file would
  // be kept (another failure, none, or an empty file).
  std::string KeptAsidePrefix() const;

  static bool Deserialize(std::string_view text, LocalPolicy& out, std::string& error);
  static bool Deserialize(std::string_view text, LocalPolicy& out);
  static std::string Serialize(const PolicyDocument& doc);

 private:
  void Publish(std::shared_ptr<const LocalPolicy> policy);
  void SetFailure(LoadFailure failure, std::string bound = {}, std::string error = {});
  void SetDigest(std::string digest);
  void SetUsersPolicy(bool users);
  // Notes the tools `admitted` adds in the event store, unless the note
  // already holds them; a note that cannot be written is said in the log.
  void NoteAddedTools(const PolicyDocument& admitted);
  // Publishes what stands in for a file that did not load, and says so:
  // the admitted copy (when `read_copy`), else the starter's deny rules,
  // else the lockdown. `copy_why`: why the copy was not read, for the log.
  void PublishStandIn(bool read_copy, std::string copy_why);
  // The file is missing but its admitted copy is there, so a policy was:
  // the copy stands in when it reads; when it does not, the starter's deny
  // rules, or the lockdown, stand in, and the copy stays where it is (kept
  // aside once as well), so every start does the same until a save. False
  // when there is no copy (a first start).
  bool StandInForMissingFile();
  // Before a save replaces an admitted copy that did not read: keeps it
  // under a name of its own (a second link, or for a folder a rename).
  // False with `why` when it could not be: no copy is written then.
  bool KeepUnreadCopyAside(std::string& why);
  // Keeps an unusable file under a name of its own before the save that
  // replaces it: a second link while it stays in place (a stop before the
  // write leaves it where it was), or, for what cannot be linked (a folder),
  // a rename, with `moved` set. `aside` is the name (empty when nothing
  // needed keeping). `too_large`: a file in force that no client can read
  // back, kept under ".too-large-<time>" rather than as unreadable.
  bool KeepUnusableFileAside(std::string& aside, bool& moved, std::string& why, bool too_large = false);
  // The tag the file that did not load is kept aside under ("changed" once
  // another file stands in its place); none when there is nothing to keep
  // (an empty file) or it could not be looked at (`lstat_errno`).
  const char* UnusableFileAsideTag(bool too_large, int& lstat_errno) const;
  // The file as this store last read or wrote it (device, inode, size, time
  // of change), so a save can tell that someone changed it since.
  void RememberFileIdentity();
  // A file changed outside the daemon since it was read holds rules nobody
  // saw: before a save replaces it, it is kept beside it under another name.
  // False (with `why`) when it could not be: the save then writes nothing.
  bool KeepChangedFileAside(std::string& aside, std::string& why);

  const std::string path_;
  const Options options_;
  std::mutex write_mutex_;
  std::atomic<std::shared_ptr<const LocalPolicy>> snapshot_;
  std::atomic<bool> org_lockdown_{false};
  // Made once, before the flag is first set.
  std::shared_ptr<const LocalPolicy> org_lockdown_policy_;
  mutable std::mutex status_mutex_;
  LoadFailure last_load_failure_ = LoadFailure::kNone;
  std::string last_load_bound_;
  std::string last_load_error_;
  StandIn stand_in_ = StandIn::kNone;
  // See HoldsUsersPolicy; guarded by status_mutex_.
  bool users_policy_ = false;
  // The admitted copy is there but did not read: the save that replaces it
  // keeps it aside first (once), and writes no copy while it cannot.
  bool admitted_copy_unread_ = false;
  // See GetSnapshotWithDigest; guarded by status_mutex_.
  std::string digest_ = kUnreadDigest;
  // The note as last read or written; guarded by note_mutex_.
  std::mutex note_mutex_;
  std::string noted_text_;
  // While a stand-in is in force: the noted tools it watches and whether
  // the note read; guarded by status_mutex_.
  std::vector<std::string> stand_in_noted_;
  bool stand_in_note_read_ = false;
  std::string stand_in_note_why_;
  // Set by RememberFileIdentity; none: the file was not there.
  std::optional<std::array<int64_t, 5>> file_identity_;
};

// Shipped file rules that an earlier release wrote in an older form get
// their upgraded path. The result has a new, empty forms fallback.
LocalPolicy UpgradeShippedOriginals(LocalPolicy doc);
// Compiles the document's match forms in place and makes it their owner.
void PublishRuleForms(LocalPolicy& doc);

// True when the two agent lists differ in a way that changes the AI-tool list.
bool AgentsDiffer(const std::vector<AppListEntry>& before, const std::vector<AppListEntry>& after);

enum class SeedResult : int32_t { kSeeded = 0, kNotAbsent = 1, kNoStarter = 2, kFailed = 3, kLostRace = 4 };
const char* SeedResultName(SeedResult result);

// Creates the policy file from the starter when nothing exists at
// `policy_path` (byte copy, mode 0644, exclusive hard link). `hook` runs once
// after the temporary copy is complete and closed, before it is linked.
SeedResult SeedLocalPolicyIfAbsent(const std::string& policy_path, const std::string& starter_path,
                                   const std::function<void()>& hook = nullptr);

// Folder of the event database: the part of `db_path` before its last "/", "." without one.
std::string PolicyFolderOfDbPath(const std::string& db_path);

}  // namespace vantorell::applist
