// The server-pushed file access-control list: per process (executable path
// pattern) which file paths it may access in which ways, and which not.
// Allow entries with access tokens this agent does not know are dropped and
// counted rather than failing the whole text, unless that would replace a
// list in force with an empty one. A deny entry with such tokens is read in
// part: it keeps the accesses it names that this agent knows (every access
// when it names none), and is counted and said at warning level.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "daemon/es/esf_stats.h"

// Access bits.
inline constexpr uint8_t kFileAclRead = 1;
inline constexpr uint8_t kFileAclWrite = 2;
inline constexpr uint8_t kFileAclDelete = 4;
inline constexpr uint8_t kFileAclRename = 8;
inline constexpr uint8_t kFileAclTruncate = 16;
inline constexpr uint8_t kFileAclAll =
    kFileAclRead | kFileAclWrite | kFileAclDelete | kFileAclRename | kFileAclTruncate;

struct FileACLPathEntry {
  std::string path;
  uint8_t access = 0;
};

struct FileACLRule {
  int32_t id = 0;
  bool enabled = true;
  std::string process_path;
  std::vector<FileACLPathEntry> allowed_paths;
  std::vector<FileACLPathEntry> denied_paths;
};

struct FileACLMatchResult {
  bool matched = false;
  uint32_t rule_id = 0;
};

struct FileACLResult {
  bool governed = false;
  bool allowed = false;
  int32_t rule_id = 0;
};

struct FileACLDenyAllowResult {
  bool governed = false;
  FileACLMatchResult deny;
  FileACLMatchResult allow;
  int32_t governing_rule_id = 0;
};

struct FileACLPairResult {
  bool denied = false;
  std::string denied_path;
  std::string other_path;
  uint32_t deny_rule_id = 0;
  int32_t governing_rule_id = 0;
  bool governed = false;
  bool first_allowed = false;
  bool second_allowed = false;
  uint64_t generation = 0;
};

// What the list says about one file operation of up to two operands, each
// with its own access bits, read under one lock so a concurrent load never
// mixes two lists.
struct FileACLOperationResult {
  bool governed = false;        // an enabled rule's process pattern matched
  bool denied = false;          // a denied_paths entry admitted an operand
  bool denied_second = false;   // ... and it was the second operand
  int32_t deny_rule_id = 0;
  bool allowed = false;         // allowed_paths entries admitted every operand
  int32_t governing_rule_id = 0;
  uint8_t default_action = 1;   // 0 allow, 1 deny, 2 log (the list's default action)
};

// One accepted list, never changed once published: a reader that loaded it
// sees the rules, default action, text and generation of one load.
struct FileACLSnapshot {
  std::vector<FileACLRule> rules;
  std::string default_action = "deny";
  uint8_t default_action_code = 1;
  uint64_t generation = 0;
  std::string raw_json;
};

class CFileACL {
 public:
  static constexpr size_t kMaxRules = 200;
  static constexpr size_t kMaxPathsPerList = 200;

  bool LoadFromJSON(const std::string& text);
  FileACLResult Evaluate(const char* process_path, const char* file_path, uint8_t access) const;
  FileACLDenyAllowResult EvaluateDenyThenAllow(const char* process_path, const char* file_path, uint8_t access) const;
  FileACLPairResult EvaluateDenyThenAllowPair(const char* process_path, const char* first_path,
                                              const char* second_path, uint8_t access) const;
  // Deny first over both operands (a null or access-0 second operand is
  // left out); allocates nothing. With `process_path_cut` the process path
  // is only the front of the real one: every rule whose pattern could match
  // a path that begins so governs, any of their denies denies, and an
  // operand is allowed only when each of them admits it.
  FileACLOperationResult EvaluateOperation(const char* process_path, const char* first_path, uint8_t first_access,
                                           const char* second_path, uint8_t second_access,
                                           bool process_path_cut = false) const;
  // With `process_path_cut`: whether some rule could match a path that
  // begins with `process_path`.
  bool MatchesProcess(const char* process_path, int32_t* rule_id = nullptr, bool process_path_cut = false) const;
  void Clear();
  size_t RuleCount() const;
  std::string DefaultAction() const;
  uint64_t GetGeneration() const;
  std::string RawJSON() const;
  uint64_t LastDroppedEntries() const { return dropped_entries_.load(); }
  // Always 0: no rule is dropped (see LastClosedRules); kept for the status
  // readers that show it.
  uint64_t LastDroppedRules() const { return dropped_rules_.load(); }
  // Deny entries of the list in force that named an access this agent does
  // not know and were read in part.
  uint64_t LastPartialDenies() const { return partial_denies_.load(); }
  // Rules of the list in force whose every allow named an access this agent
  // does not know: they govern with nothing allowed.
  uint64_t LastClosedRules() const { return closed_rules_.load(); }
  static bool ValidatePattern(const std::string& pattern);
  static uint8_t ParseAccessMode(const char* text);
  // A deny entry's access text that ParseAccessMode refuses: the bits of the
  // tokens it knows, or every access when it knows none.
  static uint8_t ParseDenyAccessInPart(const char* text);
  static std::string AccessText(uint8_t access);

  const vantorell::mac::WriterLockStats& WriterStats() const { return writer_stats_; }

 private:
  static FileACLDenyAllowResult DenyThenAllowIn(const FileACLSnapshot& list, const char* process_path,
                                                const char* file_path, uint8_t access, bool process_path_cut = false);
  std::shared_ptr<const FileACLSnapshot> Current() const { return snapshot_.load(std::memory_order_acquire); }
  // Installs `next` with the generation after the one in force; publish_mu_ held.
  void PublishLocked(std::shared_ptr<FileACLSnapshot> next);

  // Readers load the snapshot without a lock or an allocation; loads and
  // clears build a new one aside and swap it in whole.
  std::atomic<std::shared_ptr<const FileACLSnapshot>> snapshot_{std::make_shared<const FileACLSnapshot>()};
  // One publisher at a time (the refusal test reads the list it replaces);
  // readers never take it.
  std::mutex publish_mu_;
  std::atomic<uint64_t> dropped_entries_{0};
  std::atomic<uint64_t> dropped_rules_{0};
  std::atomic<uint64_t> partial_denies_{0};
  std::atomic<uint64_t> closed_rules_{0};
  vantorell::mac::WriterLockStats writer_stats_;
};
