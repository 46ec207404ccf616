// The server-pushed process access-control list: for a parent process
// (executable path pattern, optional signer) which children it may start.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "daemon/es/esf_stats.h"

struct ProcessACLChildEntry {
  std::string path;    // pattern; empty admits any path
  std::string sha256;  // exact text; empty admits any
  std::string signer;  // ASCII case-insensitive; empty admits any
};

struct ProcessACLRule {
  int32_t id = 0;
  bool enabled = true;
  std::string parent_path;
  std::string parent_signer;
  std::vector<ProcessACLChildEntry> allowed_children;
};

struct ProcessACLResult {
  bool governed = false;
  bool allowed = false;
  int32_t rule_id = 0;
  bool signer_named = false;  // an applying rule names a child signer
};

// One accepted list, never changed once published: a reader that loaded it
// sees the rules and the text of one load, whatever loads follow.
struct ProcessACLSnapshot {
  std::vector<ProcessACLRule> rules;
  std::string raw_json;
};

// True when the text holds '*' or '?'; false for null.
bool PathHasWildcard(const char* text);

class CProcessACL {
 public:
  static constexpr size_t kMaxRules = 200;
  static constexpr size_t kMaxChildren = 50;

  // Replaces everything on success; logs one message and keeps the old
  // list on failure.
  bool LoadFromJSON(const std::string& text);
  ProcessACLResult Evaluate(const char* parent_path, const char* parent_signer, const char* child_path,
                            const char* child_sha256, const char* child_signer) const;
  static bool MatchParent(const ProcessACLRule& rule, const char* parent_path, const char* parent_signer);
  static bool MatchChild(const ProcessACLRule& rule, const char* child_path, const char* child_sha256,
                         const char* child_signer);
  void Clear();
  size_t RuleCount() const;
  std::string RawJSON() const;
  static bool ValidatePattern(const std::string& pattern);

  const vantorell::mac::WriterLockStats& WriterStats() const { return writer_stats_; }

 private:
  void Publish(std::shared_ptr<const ProcessACLSnapshot> next);

  // Readers load the snapshot without a lock or an allocation; loads and
  // clears build a new one aside and swap it in whole.
  std::atomic<std::shared_ptr<const ProcessACLSnapshot>> snapshot_{std::make_shared<const ProcessACLSnapshot>()};
  std::mutex publish_mu_;  // one publisher at a time; readers never take it
  vantorell::mac::WriterLockStats writer_stats_;
};

// ASCII case-insensitive equality; false when either is null.
bool AsciiEqualsIgnoreCase(const char* a, const std::string& b);
