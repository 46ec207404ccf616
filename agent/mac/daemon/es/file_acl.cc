/*
 * Loads the file access list from JSON and answers which of its rules allow or deny a process an
 * operation on a path. A load parses and checks the whole text into local rules, then publishes
 * them as a new snapshot under `publish_mu_`; a refused text leaves the list in force as it was.
 * Each query takes the current snapshot once and works on it to the end, so a load in between
 * cannot mix two lists. The deny-aware queries share one walk over the rules, DenyThenAllowIn.
 * Queries report matches only: applying the default action is left to the caller.
 */
#include "daemon/es/file_acl.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

#include <rapidjson/document.h>

#include "daemon/core/base/logger.h"
#include "daemon/core/base/wildcard_match.h"
#include "daemon/es/pid_tracker.h"
#include "shared/json/json_parse.h"

namespace {

// An allow entry admits a request only when it grants every bit asked for.
bool Admits(const FileACLPathEntry& e, const char* file_path, uint8_t access) {
  // Asking for read and write against an entry that grants only read leaves the write bit over, so
  // the entry does not admit it.
  return (access & ~e.access) == 0 && vantorell::WildcardMatchI(e.path.c_str(), file_path);
}

// A deny entry stops a request that asks for any bit it names: asking for
// more than it names must not slip past it.
bool Forbids(const FileACLPathEntry& e, const char* file_path, uint8_t access) {
  // The same request against an entry that names only write shares that bit and is stopped.
  return (access & e.access) != 0 && vantorell::WildcardMatchI(e.path.c_str(), file_path);
}

// An empty list admits nothing, so a rule with only denied paths governs its processes without
// allowing them anything.
bool AnyAdmits(const std::vector<FileACLPathEntry>& list, const char* file_path, uint8_t access) {
  for (const auto& e : list)
    if (Admits(e, file_path, access)) return true;
  return false;
}

bool AnyForbids(const std::vector<FileACLPathEntry>& list, const char* file_path, uint8_t access) {
  for (const auto& e : list)
    if (Forbids(e, file_path, access)) return true;
  return false;
}

bool Applies(const FileACLRule& rule, const char* process_path) {
  return rule.enabled && vantorell::WildcardMatchI(rule.process_path.c_str(), process_path);
}

// Whether the rule's pattern could match some path that begins with `front`
// (a path the system cut): its literal head up to the first '*' agrees with
// `front` as far as both go.
bool MayApplyToCut(const FileACLRule& rule, const char* front) {
  if (!rule.enabled) return false;
  const char* p = rule.process_path.c_str();
  for (const char* t = front; *t; ++p, ++t) {
    // The star can take in the rest of `front` and whatever was cut after it, so the remaining
    // pattern need not be compared.
    if (*p == '*') return true;
    if (*p == '\0' || (*p != '?' && *p != *t)) return false;
  }
  // `front` ran out first: the lost tail may supply the rest of the pattern. Pattern /opt/tool/run
  // may still apply to a path cut to /opt/tool.
  return true;
}

}  // namespace

bool CFileACL::ValidatePattern(const std::string& pattern) {
  // A pattern with a space at either end matches no path the system gives:
  // the rule would stand in the list and govern nothing.
  auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  // The empty test must come first, as front() and back() need a character. A pattern refused here
  // fails the whole load, not only its rule.
  return !pattern.empty() && pattern.size() <= 512 && std::count(pattern.begin(), pattern.end(), '*') <= 8 &&
         !is_space(pattern.front()) && !is_space(pattern.back());
}

// Returns 0 for null, for empty text and as soon as one token is unknown, so "r,exec" gives 0 and
// not read. Commas and spaces both separate tokens. "rw" is accepted only as the entire text;
// inside a list it counts as unknown.
uint8_t CFileACL::ParseAccessMode(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  if (std::strcmp(text, "r") == 0) return kFileAclRead;
  if (std::strcmp(text, "w") == 0) return kFileAclWrite;
  if (std::strcmp(text, "rw") == 0) return kFileAclRead | kFileAclWrite;
  uint8_t bits = 0;
  const char* p = text;
  auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (*p != '\0') {
    while (is_space(*p)) ++p;
    const char* start = p;
    while (*p != '\0' && *p != ',' && !is_space(*p)) ++p;
    const std::string token(start, p);
    while (is_space(*p)) ++p;
    // Each round consumes a token or a comma, so the loop always advances; doubled commas give an
    // empty token, which is skipped.
    if (*p == ',') ++p;
    if (token.empty()) continue;
    if (token == "r") {
      bits |= kFileAclRead;
    } else if (token == "w") {
      bits |= kFileAclWrite;
    } else if (token == "delete") {
      bits |= kFileAclDelete;
    } else if (token == "rename") {
      bits |= kFileAclRename;
    } else if (token == "truncate") {
      bits |= kFileAclTruncate;
    } else {
      return 0;
    }
  }
  return bits;
}

// Keeps the accesses it knows and ignores the others: "w,exec" gives write. With none known, as
// for "exec" alone or null, it gives every access, so a deny entry is not lost for an unknown
// word.
uint8_t CFileACL::ParseDenyAccessInPart(const char* text) {
  uint8_t bits = 0;
  const std::string all = text == nullptr ? std::string() : std::string(text);
  const char* const kSeparators = ", \t\r\n\f\v";
  size_t at = all.find_first_not_of(kSeparators);
  while (at != std::string::npos) {
    const size_t end = all.find_first_of(kSeparators, at);
    const std::string token = all.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // One token at a time through the whole-list reader; "rw" inside a list
    // (refused there) counts here as the two accesses it could mean.
    bits |= ParseAccessMode(token.c_str());
    at = end == std::string::npos ? end : all.find_first_not_of(kSeparators, end);
  }
  return bits != 0 ? bits : kFileAclAll;
}

// Names come out in table order, whatever order the policy used, and ParseAccessMode reads the
// result back to the same bits. No bits give an empty text.
std::string CFileACL::AccessText(uint8_t access) {
  static const struct {
    uint8_t bit;
    const char* name;
  } kNames[] = {{kFileAclRead, "r"},
                {kFileAclWrite, "w"},
                {kFileAclDelete, "delete"},
                {kFileAclRename, "rename"},
                {kFileAclTruncate, "truncate"}};
  std::string out;
  for (const auto& n : kNames) {
    if ((access & n.bit) == 0) continue;
    if (!out.empty()) out += ',';
    out += n.name;
  }
  return out;
}

// Returns false at the first structural fault, before anything is published, so one bad rule
// refuses the whole list. Unknown access words are the exception: they narrow, widen or drop a
// single entry and the load goes on.
bool CFileACL::LoadFromJSON(const std::string& text) {
  if (text.empty()) return false;
  rapidjson::Document doc;
  if (!vantorell::json::ParseJson(doc, text)) {
    log_printf("Error: file_acl: JSON parse error\n");
    return false;
  }
  // Deny also stands when the member is absent or is not a string; a string other than the three
  // known actions refuses the list.
  std::string default_action = "deny";
  if (doc.IsObject()) {
    auto da = doc.FindMember("default_action");
    if (da != doc.MemberEnd() && da->value.IsString()) {
      const std::string v(da->value.GetString(), da->value.GetStringLength());
      if (v != "deny" && v != "log" && v != "allow") {
        log_printf("Error: file_acl: invalid default_action '%s'\n", v.c_str());
        return false;
      }
      default_action = v;
    }
  }
  if (!doc.IsObject() || !doc.HasMember("rules") || !doc["rules"].IsArray()) {
    log_printf("Error: file_acl: missing 'rules' array\n");
    return false;
  }
  const auto& rules = doc["rules"];
  if (rules.Size() > kMaxRules) {
    log_printf("Error: file_acl: %u rules exceeds limit %u\n", rules.Size(), static_cast<unsigned>(kMaxRules));
    return false;
  }
  std::vector<FileACLRule> parsed;
  int dropped_entries = 0;
  int partial_denies = 0;
  int closed_rules = 0;
  for (const auto& r : rules.GetArray()) {
    FileACLRule rule;
    if (r.IsObject()) {
      auto idv = r.FindMember("id");
      // An id missing or of another type ("21") would record every decision
      // under rule 0.
      if (idv == r.MemberEnd() || !idv->value.IsInt()) {
        // The position in the array is logged because there is no usable id to name the rule by.
        log_printf("Error: file_acl: rule at %td id %s\n", &r - rules.Begin(),
                   idv == r.MemberEnd() ? "is missing" : "is not a whole number");
        return false;
      }
      rule.id = idv->value.GetInt();
      auto en = r.FindMember("enabled");
      // A value that is not a boolean leaves the rule's initial setting. A disabled rule is still
      // checked in full below and still counts towards the rule limit.
      if (en != r.MemberEnd() && en->value.IsBool()) rule.enabled = en->value.GetBool();
    }
    const int id = rule.id;
    auto proc = r.IsObject() ? r.FindMember("process") : r.MemberEnd();
    if (!r.IsObject() || proc == r.MemberEnd() || !proc->value.IsObject()) {
      log_printf("Error: file_acl: rule %d missing process object\n", id);
      return false;
    }
    auto ppath = proc->value.FindMember("path");
    if (ppath == proc->value.MemberEnd() || !ppath->value.IsString()) {
      log_printf("Error: file_acl: rule %d process missing path\n", id);
      return false;
    }
    rule.process_path.assign(ppath->value.GetString(), ppath->value.GetStringLength());
    if (!ValidatePattern(rule.process_path)) {
      log_printf("Error: file_acl: rule %d invalid process path\n", id);
      return false;
    }
    auto allowed = r.FindMember("allowed_paths");
    auto denied = r.FindMember("denied_paths");
    const bool has_allowed = allowed != r.MemberEnd();
    const bool has_denied = denied != r.MemberEnd();
    if (has_allowed && !allowed->value.IsArray()) {
      log_printf("Error: file_acl: rule %d allowed_paths is not an array\n", id);
      return false;
    }
    if (has_denied && !denied->value.IsArray()) {
      log_printf("Error: file_acl: rule %d denied_paths is not an array\n", id);
      return false;
    }
    const size_t n_allowed = has_allowed ? allowed->value.Size() : 0;
    const size_t n_denied = has_denied ? denied->value.Size() : 0;
    // An empty array counts like an absent one. Such a rule would govern its processes while
    // naming no path at all.
    if (n_allowed == 0 && n_denied == 0) {
      log_printf("Error: file_acl: rule %d has neither allowed_paths nor denied_paths\n", id);
      return false;
    }
    // Sizes are those of the arrays as sent, so entries dropped later for an unknown access still
    // count towards the limit.
    if (n_allowed > kMaxPathsPerList || n_denied > kMaxPathsPerList) {
      log_printf("Error: file_acl: rule %d exceeds %u paths per rule (allow=%zu deny=%zu)\n", id,
                 static_cast<unsigned>(kMaxPathsPerList), n_allowed, n_denied);
      return false;
    }
    struct ListSpec {
      const char* key;
      bool present;
      const rapidjson::Value* value;
      std::vector<FileACLPathEntry>* out;
    };
    // The `out` pointers lead into this round's `rule`, so the rule may be moved into `parsed`
    // only after both lists are read.
    const ListSpec lists[] = {
        {"allowed_paths", has_allowed, has_allowed ? &allowed->value : nullptr, &rule.allowed_paths},
        {"denied_paths", has_denied, has_denied ? &denied->value : nullptr, &rule.denied_paths},
    };
    for (const auto& list : lists) {
      if (!list.present) continue;
      unsigned index = 0;
      for (const auto& e : list.value->GetArray()) {
        auto p = e.IsObject() ? e.FindMember("path") : e.MemberEnd();
        if (!e.IsObject() || p == e.MemberEnd() || !p->value.IsString()) {
          log_printf("Error: file_acl: rule %d %s %u missing path\n", id, list.key, index);
          return false;
        }
        FileACLPathEntry entry;
        entry.path.assign(p->value.GetString(), p->value.GetStringLength());
        if (!ValidatePattern(entry.path)) {
          log_printf("Error: file_acl: rule %d %s %u invalid pattern\n", id, list.key, index);
          return false;
        }
        auto a = e.FindMember("access");
        if (a == e.MemberEnd() || !a->value.IsString()) {
          log_printf("Error: file_acl: rule %d %s %u missing access\n", id, list.key, index);
          return false;
        }
        // 0 means no usable access or an unknown token, and the lists treat it in opposite ways.
        // For "r,exec" an allow entry is dropped whole, since it must not grant on a partial
        // reading, while a deny entry is kept and forbids read.
        entry.access = ParseAccessMode(a->value.GetString());
        if (entry.access == 0 && list.out == &rule.denied_paths) {
          // A deny names what it forbids: an access this agent does not know
          // never lets the ones it does know through. With none known, the
          // path is denied for every access.
          entry.access = ParseDenyAccessInPart(a->value.GetString());
          log_warnf("Warning: file_acl: rule %d denied_paths %u access '%s' read in part: denying %s of %s\n", id,
                     index, a->value.GetString(), AccessText(entry.access).c_str(), entry.path.c_str());
          ++partial_denies;
          // Moved only after the warning above has read the entry's path and access.
          list.out->push_back(std::move(entry));
        } else if (entry.access == 0) {
          log_printf("file_acl: rule %d %s %u dropped (unknown access '%s')\n", id, list.key, index,
                     a->value.GetString());
          ++dropped_entries;
        } else {
          list.out->push_back(std::move(entry));
        }
        // Counts dropped entries too, so the number in a log line is the entry's place in the
        // policy's own array.
        ++index;
      }
    }
    if (rule.allowed_paths.empty() && has_allowed && n_allowed > 0) {
      // Every allow names an access this agent does not know: the rule still
      // governs its processes, with nothing allowed, so the list's default
      // action stands for them rather than falling away.
      log_warnf("Warning: file_acl: rule %d allows only accesses this agent does not know: it governs %s with "
                "nothing allowed\n",
                id, rule.process_path.c_str());
      ++closed_rules;
    }
    parsed.push_back(std::move(rule));
  }
  if (dropped_entries > 0) {
    log_printf("file_acl: policy loaded with forward-compat skips: %d path entries dropped (unknown access "
               "tokens)\n",
               dropped_entries);
  }
  // The clock runs across the lock alone: parsing is done by now and does not count as waiting,
  // nor does it hold up another writer.
  const uint64_t before = vantorell::mac::SteadyNowNs();
  std::unique_lock lock(publish_mu_);
  const uint64_t waited = vantorell::mac::SteadyNowNs() - before;
  auto next = std::make_shared<FileACLSnapshot>();
  next->rules = std::move(parsed);
  next->default_action = default_action;
  // Worked out once here so that EvaluateOperation copies a code rather than comparing text for
  // each operation.
  next->default_action_code = vantorell::mac::DefaultActionCode(default_action);
  // The text is kept as received, including entries that were dropped or read in part, so it can
  // differ from the rules in force.
  next->raw_json = text;
  vantorell::mac::RecordWriterWait(writer_stats_, waited);
  PublishLocked(std::move(next));
  lock.unlock();
  // A refused load returns before this point, and Clear does not touch these counts, so they can
  // outlive the list they describe.
  dropped_entries_.store(static_cast<uint64_t>(dropped_entries));
  partial_denies_.store(static_cast<uint64_t>(partial_denies));
  closed_rules_.store(static_cast<uint64_t>(closed_rules));
  return true;
}

void CFileACL::PublishLocked(std::shared_ptr<FileACLSnapshot> next) {
  // The caller must hold `publish_mu_` from this read to the store; otherwise two writers could
  // give different lists the same generation.
  next->generation = Current()->generation + 1;
  // The old snapshot dies with its last reader, never under a reader.
  snapshot_.store(std::move(next), std::memory_order_release);
}

// Consults allow lists only; denied paths play no part here. The first applying rule that admits
// the request wins. If rules 4 and 9 apply and only 9 admits, the answer names 9; if neither does,
// it is governed, not allowed, and names 4. A null path gives the default result.
FileACLResult CFileACL::Evaluate(const char* process_path, const char* file_path, uint8_t access) const {
  FileACLResult result;
  if (process_path == nullptr || file_path == nullptr) return result;
  const std::shared_ptr<const FileACLSnapshot> list = Current();
  for (const auto& rule : list->rules) {
    if (!Applies(rule, process_path)) continue;
    if (AnyAdmits(rule.allowed_paths, file_path, access)) return FileACLResult{true, true, rule.id};
    result.governed = true;
    if (result.rule_id == 0) result.rule_id = rule.id;
  }
  return result;
}

// Walks the rules in list order, noting the first deny and the first allow. An allow does not end
// the walk, because a later rule may still deny: if rule 3 allows and rule 7 denies, both are
// reported, and a caller must test the deny first.
FileACLDenyAllowResult CFileACL::DenyThenAllowIn(const FileACLSnapshot& list, const char* process_path,
                                                 const char* file_path, uint8_t access, bool process_path_cut) {
  FileACLDenyAllowResult r;
  bool every_admits = true;  // a cut process: each rule it may fall under admits
  for (const auto& rule : list.rules) {
    // For a cut path every rule that might apply is taken as applying, so a deny counts even if
    // the full path might have escaped its rule.
    if (process_path_cut ? !MayApplyToCut(rule, process_path) : !Applies(rule, process_path)) continue;
    r.governed = true;
    bool deny_hit = false;
    if (!r.deny.matched && AnyForbids(rule.denied_paths, file_path, access)) {
      r.deny = FileACLMatchResult{true, static_cast<uint32_t>(rule.id)};
      deny_hit = true;
    }
    if (r.governing_rule_id == 0) r.governing_rule_id = rule.id;
    // For a whole path one admitting rule is enough and later allow lists are skipped. For a cut
    // path each possible rule must be asked, as the check after the loop needs all their answers.
    if (process_path_cut || !r.allow.matched) {
      const bool admits = AnyAdmits(rule.allowed_paths, file_path, access);
      every_admits = every_admits && admits;
      if (!r.allow.matched && admits) r.allow = FileACLMatchResult{true, static_cast<uint32_t>(rule.id)};
    }
    // A deny settles the matter, so later rules are not read and `allow` then covers only the
    // rules up to this one.
    if (deny_hit) break;
  }
  // Which of the possible rules really applies is unknown. If rule 3 admits and rule 7 does not,
  // the process may fall under 7 alone, so the allow is withdrawn.
  if (process_path_cut && !every_admits) r.allow = {};
  return r;
}

FileACLDenyAllowResult CFileACL::EvaluateDenyThenAllow(const char* process_path, const char* file_path,
                                                       uint8_t access) const {
  if (process_path == nullptr || file_path == nullptr) return {};
  // The temporary pointer from Current() lives until this statement ends, which keeps the snapshot
  // alive throughout the walk.
  return DenyThenAllowIn(*Current(), process_path, file_path, access);
}

// Judges two paths with the same access against one snapshot, whose generation is returned so that
// the caller can tell which list decided. Null in any path gives the default result.
FileACLPairResult CFileACL::EvaluateDenyThenAllowPair(const char* process_path, const char* first_path,
                                                      const char* second_path, uint8_t access) const {
  FileACLPairResult out;
  if (process_path == nullptr || first_path == nullptr || second_path == nullptr) return out;
  const std::shared_ptr<const FileACLSnapshot> list = Current();
  out.generation = list->generation;
  const FileACLDenyAllowResult a = DenyThenAllowIn(*list, process_path, first_path, access);
  const FileACLDenyAllowResult b = DenyThenAllowIn(*list, process_path, second_path, access);
  out.governed = a.governed || b.governed;
  out.governing_rule_id = a.governing_rule_id != 0 ? a.governing_rule_id : b.governing_rule_id;
  // The first path takes precedence: when both are denied, only its deny is reported. The allow
  // flags are filled in only if neither is denied.
  if (a.deny.matched) {
    out.denied = true;
    out.denied_path = first_path;
    out.other_path = second_path;
    out.deny_rule_id = a.deny.rule_id;
  } else if (b.deny.matched) {
    out.denied = true;
    out.denied_path = second_path;
    out.other_path = first_path;
    out.deny_rule_id = b.deny.rule_id;
  } else {
    out.first_allowed = a.allow.matched;
    out.second_allowed = b.allow.matched;
    out.other_path = second_path;
  }
  return out;
}

// Judges one operation that may touch two paths, each with its own access bits. A deny on either
// path decides; otherwise both must be allowed, possibly by different rules.
FileACLOperationResult CFileACL::EvaluateOperation(const char* process_path, const char* first_path,
                                                  uint8_t first_access, const char* second_path,
                                                  uint8_t second_access, bool process_path_cut) const {
  FileACLOperationResult out;
  if (process_path == nullptr || first_path == nullptr) return out;
  // A second path without access bits is ignored, since no deny can match an empty request and it
  // would only ask for a needless allow.
  const bool two = second_path != nullptr && second_access != 0;
  const std::shared_ptr<const FileACLSnapshot> list = Current();
  // Taken from the same snapshot as the rules, so the caller never pairs one list's verdict with
  // another list's default.
  out.default_action = list->default_action_code;
  const FileACLDenyAllowResult a = DenyThenAllowIn(*list, process_path, first_path, first_access, process_path_cut);
  out.governed = a.governed;
  out.governing_rule_id = a.governing_rule_id;
  if (a.deny.matched) {
    out.denied = true;
    // The cast back restores the rule's id, negative ones included, as the match stores it
    // unsigned.
    out.deny_rule_id = static_cast<int32_t>(a.deny.rule_id);
    return out;
  }
  if (!two) {
    out.allowed = a.allow.matched;
    return out;
  }
  const FileACLDenyAllowResult b =
      DenyThenAllowIn(*list, process_path, second_path, second_access, process_path_cut);
  if (b.deny.matched) {
    out.denied = true;
    // Tells the caller that the deny concerns the second path; the first was already found free of
    // one.
    out.denied_second = true;
    out.deny_rule_id = static_cast<int32_t>(b.deny.rule_id);
    return out;
  }
  // An operation from an allowed path to one that no rule allows is therefore not allowed, though
  // not denied either.
  out.allowed = a.allow.matched && b.allow.matched;
  return out;
}

// Looks at process patterns alone, whatever paths the rule names. `rule_id` may be null and is
// written only on a match, with the first rule in list order. For a cut path a possible match is
// enough.
bool CFileACL::MatchesProcess(const char* process_path, int32_t* rule_id, bool process_path_cut) const {
  if (process_path == nullptr) return false;
  const std::shared_ptr<const FileACLSnapshot> list = Current();
  for (const auto& rule : list->rules) {
    if (process_path_cut ? !MayApplyToCut(rule, process_path) : !Applies(rule, process_path)) continue;
    if (rule_id) *rule_id = rule.id;
    return true;
  }
  return false;
}

void CFileACL::Clear() {
  std::lock_guard lock(publish_mu_);
  // Publishes a fresh snapshot rather than a null one, so readers can go on using Current()
  // without a check, and the generation still rises.
  PublishLocked(std::make_shared<FileACLSnapshot>());
}

// This and the getters below each take their own snapshot, so two calls in a row may describe
// different lists.
size_t CFileACL::RuleCount() const { return Current()->rules.size(); }

std::string CFileACL::DefaultAction() const { return Current()->default_action; }

// Rises by one with each publish, Clear included, so an unchanged value means the same list is
// still in force.
uint64_t CFileACL::GetGeneration() const { return Current()->generation; }

std::string CFileACL::RawJSON() const { return Current()->raw_json; }
