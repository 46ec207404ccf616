/*
 * Decides which children a parent process may start, from rules read out of a JSON text. A load
 * parses and checks everything into a local list and then publishes it as one immutable snapshot,
 * so a single bad rule rejects the text and leaves the rules in force unchanged. Evaluate reads
 * the current snapshot without the writers' mutex and goes through the rules in order: the first
 * one that matches the parent and admits the child allows it. If rules match the parent but none
 * admits the child, the result is governed and not allowed, and the caller acts on that.
 */
#include "daemon/es/process_acl.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

#include <rapidjson/document.h>

#include "daemon/core/base/logger.h"
#include "daemon/core/base/wildcard_match.h"
#include "shared/json/json_parse.h"

namespace {

// Returns 0 both for an unusable id and for a real 0, so LoadFromJSON checks the member itself as
// well.
int32_t RuleIdOf(const rapidjson::Value& rule) {
  auto it = rule.FindMember("id");
  return it != rule.MemberEnd() && it->value.IsInt() ? it->value.GetInt() : 0;
}

// A member of another type reads the same as a missing one, so a caller that must tell them apart
// checks the type first.
std::string StringOr(const rapidjson::Value& obj, const char* key) {
  auto it = obj.FindMember(key);
  return it != obj.MemberEnd() && it->value.IsString() ? std::string(it->value.GetString(), it->value.GetStringLength())
                                                      : std::string();
}

// The match field sent but not as a text: read as not sent, a child entry
// would allow what its other fields name under any path, digest or signer.
const char* MisshapenMatchField(const rapidjson::Value& obj) {
  for (const char* key : {"path", "sha256", "signer"}) {
    auto it = obj.FindMember(key);
    if (it != obj.MemberEnd() && !it->value.IsString()) return key;
  }
  return nullptr;
}

}  // namespace

bool PathHasWildcard(const char* text) {
  return text != nullptr && std::strpbrk(text, "*?") != nullptr;
}

// Folds only the letters A to Z, whatever the locale, and compares other bytes exactly. A null `a`
// equals nothing, not even an empty `b`.
bool AsciiEqualsIgnoreCase(const char* a, const std::string& b) {
  if (a == nullptr) return false;
  const size_t n = std::strlen(a);
  if (n != b.size()) return false;
  for (size_t i = 0; i < n; ++i) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

bool CProcessACL::ValidatePattern(const std::string& pattern) {
  // A pattern with a space at either end matches no path the system gives.
  auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  return !pattern.empty() && pattern.size() <= 512 && std::count(pattern.begin(), pattern.end(), '*') <= 8 &&
         !is_space(pattern.front()) && !is_space(pattern.back());
}

bool CProcessACL::LoadFromJSON(const std::string& text) {
  rapidjson::Document doc;
  if (!vantorell::json::ParseJson(doc, text)) {
    log_printf("Error: process_acl: JSON parse error\n");
    return false;
  }
  if (!doc.IsObject() || !doc.HasMember("rules") || !doc["rules"].IsArray()) {
    log_printf("Error: process_acl: missing 'rules' array\n");
    return false;
  }
  const auto& rules = doc["rules"];
  // The size is checked before the reserve below, so an oversized list allocates no rules.
  if (rules.Size() > kMaxRules) {
    log_printf("Error: process_acl: %u rules exceeds limit %u, rejecting\n", rules.Size(),
               static_cast<unsigned>(kMaxRules));
    return false;
  }
  std::vector<ProcessACLRule> parsed;
  parsed.reserve(rules.Size());
  for (const auto& r : rules.GetArray()) {
    ProcessACLRule rule;
    if (r.IsObject()) {
      rule.id = RuleIdOf(r);
      // An id missing or of another type ("21") would record every decision
      // under rule 0.
      if (auto idv = r.FindMember("id"); idv == r.MemberEnd() || !idv->value.IsInt()) {
        // With no usable id to name the rule by, the message gives its zero-based position in the
        // array.
        log_printf("Error: process_acl: rule at %td id %s, rejecting\n", &r - rules.Begin(),
                   idv == r.MemberEnd() ? "is missing" : "is not a whole number");
        return false;
      }
      auto en = r.FindMember("enabled");
      if (en != r.MemberEnd() && en->value.IsBool()) rule.enabled = en->value.GetBool();
    }
    const int id = rule.id;
    auto parent = r.IsObject() ? r.FindMember("parent") : r.MemberEnd();
    if (!r.IsObject() || parent == r.MemberEnd() || !parent->value.IsObject()) {
      log_printf("Error: process_acl: rule %d missing parent object, rejecting\n", id);
      return false;
    }
    auto ppath = parent->value.FindMember("path");
    if (ppath == parent->value.MemberEnd() || !ppath->value.IsString()) {
      log_printf("Error: process_acl: rule %d parent missing path, rejecting\n", id);
      return false;
    }
    rule.parent_path.assign(ppath->value.GetString(), ppath->value.GetStringLength());
    if (!ValidatePattern(rule.parent_path)) {
      log_printf("Error: process_acl: rule %d invalid parent path pattern, rejecting\n", id);
      return false;
    }
    // Read as not sent, a signer of another type would make the rule match its parent path under
    // any signer.
    if (auto signer = parent->value.FindMember("signer");
        signer != parent->value.MemberEnd() && !signer->value.IsString()) {
      log_printf("Error: process_acl: rule %d parent signer is not a text, rejecting\n", id);
      return false;
    }
    rule.parent_signer = StringOr(parent->value, "signer");
    auto children = r.FindMember("allowed_children");
    // An empty array is accepted: such a rule governs its parent and admits no child.
    if (children == r.MemberEnd() || !children->value.IsArray()) {
      log_printf("Error: process_acl: rule %d missing allowed_children, rejecting\n", id);
      return false;
    }
    if (children->value.Size() > kMaxChildren) {
      log_printf("Error: process_acl: rule %d has %u children (limit %u), rejecting\n", id, children->value.Size(),
                 static_cast<unsigned>(kMaxChildren));
      return false;
    }
    unsigned index = 0;
    for (const auto& c : children->value.GetArray()) {
      ProcessACLChildEntry child;
      // An entry that is not an object skips the field checks, keeps its match fields empty and is
      // rejected below.
      if (const char* field = c.IsObject() ? MisshapenMatchField(c) : nullptr) {
        log_printf("Error: process_acl: rule %d child %u %s is not a text, rejecting\n", id, index, field);
        return false;
      }
      if (c.IsObject()) {
        auto cp = c.FindMember("path");
        if (cp != c.MemberEnd() && cp->value.IsString()) {
          child.path.assign(cp->value.GetString(), cp->value.GetStringLength());
          // A path that is sent but empty fails here, even when the entry also has a digest or
          // signer.
          if (!ValidatePattern(child.path)) {
            log_printf("Error: process_acl: rule %d child %u invalid path, rejecting\n", id, index);
            return false;
          }
        }
        child.sha256 = StringOr(c, "sha256");
        child.signer = StringOr(c, "signer");
      }
      // MatchChild skips empty fields, so an entry without any would admit every child.
      if (child.path.empty() && child.sha256.empty() && child.signer.empty()) {
        log_printf("Error: process_acl: rule %d child %u has no match fields, rejecting\n", id, index);
        return false;
      }
      rule.allowed_children.push_back(std::move(child));
      ++index;
    }
    parsed.push_back(std::move(rule));
  }
  // Reached only when every rule has passed; the snapshot is filled before it is published because
  // readers share it without a lock.
  auto next = std::make_shared<ProcessACLSnapshot>();
  next->rules = std::move(parsed);
  next->raw_json = text;
  Publish(std::move(next));
  return true;
}

// The mutex orders writers among themselves, and the time spent waiting for it is recorded. The
// release store pairs with the readers' acquire load, so a reader that gets the new pointer also
// sees the finished rules.
void CProcessACL::Publish(std::shared_ptr<const ProcessACLSnapshot> next) {
  const uint64_t before = vantorell::mac::SteadyNowNs();
  std::lock_guard lock(publish_mu_);
  vantorell::mac::RecordWriterWait(writer_stats_, vantorell::mac::SteadyNowNs() - before);
  // The old snapshot dies with its last reader, never under a reader.
  snapshot_.store(std::move(next), std::memory_order_release);
}

// A disabled rule matches no parent and so governs nothing. A rule that names a signer does not
// match when the caller passes none.
bool CProcessACL::MatchParent(const ProcessACLRule& rule, const char* parent_path, const char* parent_signer) {
  if (!rule.enabled || !vantorell::WildcardMatchI(rule.parent_path.c_str(), parent_path)) return false;
  return rule.parent_signer.empty() || (parent_signer != nullptr && *parent_signer != '\0' &&
                                        AsciiEqualsIgnoreCase(parent_signer, rule.parent_signer));
}

// All fields set in an entry must match, and one matching entry is enough. An entry with path
// "/bin/ls" and signer "ABC" refuses /bin/ls without a signer, but a second entry with the path
// alone would admit it. The digest is compared exactly, so its letter case must agree, unlike the
// signer's.
bool CProcessACL::MatchChild(const ProcessACLRule& rule, const char* child_path, const char* child_sha256,
                             const char* child_signer) {
  for (const auto& e : rule.allowed_children) {
    if (!e.path.empty() && !vantorell::WildcardMatchI(e.path.c_str(), child_path)) continue;
    if (!e.sha256.empty() && (child_sha256 == nullptr || e.sha256 != child_sha256)) continue;
    if (!e.signer.empty() &&
        (child_signer == nullptr || *child_signer == '\0' || !AsciiEqualsIgnoreCase(child_signer, e.signer)))
      continue;
    return true;
  }
  return false;
}

ProcessACLResult CProcessACL::Evaluate(const char* parent_path, const char* parent_signer, const char* child_path,
                                       const char* child_sha256, const char* child_signer) const {
  ProcessACLResult result;
  if (parent_path == nullptr) return result;
  // Loaded once, so the whole decision rests on one list and the pointer keeps that list alive if
  // a new one is published meanwhile.
  const std::shared_ptr<const ProcessACLSnapshot> snap = snapshot_.load(std::memory_order_acquire);
  for (const auto& rule : snap->rules) {
    if (!MatchParent(rule, parent_path, parent_signer)) continue;
    // Done before the child is matched, so the flag is also set when this rule admits the child.
    // Rules after the admitting one are not looked at.
    for (const auto& c : rule.allowed_children)
      if (!c.signer.empty()) result.signer_named = true;
    if (MatchChild(rule, child_path, child_sha256, child_signer)) {
      result.governed = true;
      result.allowed = true;
      result.rule_id = rule.id;
      return result;
    }
    result.governed = true;
    // Keeps the first matching rule for a refusal. If rules 7 and 9 both match the parent and only
    // 9 admits the child, the result is allowed with rule 9; if neither does, it is refused with
    // rule 7.
    if (result.rule_id == 0) result.rule_id = rule.id;
  }
  return result;
}

// Stores an empty snapshot instead of null because readers dereference the pointer unchecked.
// Afterwards no parent is governed.
void CProcessACL::Clear() {
  std::lock_guard lock(publish_mu_);
  snapshot_.store(std::make_shared<const ProcessACLSnapshot>(), std::memory_order_release);
}

// Disabled rules are counted too.
size_t CProcessACL::RuleCount() const { return snapshot_.load(std::memory_order_acquire)->rules.size(); }

// Returns a copy of the text as it was loaded. A separate RuleCount call may see a different
// snapshot if a load falls between the two.
std::string CProcessACL::RawJSON() const { return snapshot_.load(std::memory_order_acquire)->raw_json; }
