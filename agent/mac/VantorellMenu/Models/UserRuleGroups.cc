#include "VantorellMenu/Models/UserRuleGroups.h"

#include <sys/random.h>

#include <array>
#include <cstdint>
#include <set>

#include "VantorellMenu/Utilities/UnicodeText.h"

namespace vantorell::menu::UserRuleGroups {
namespace {

template <class Rule>
void CollectKeys(const std::vector<Rule>& rules, std::set<std::string>& keys) {
  for (const Rule& r : rules) {
    if (r.vendorGroup) keys.insert(*r.vendorGroup);
  }
}

}  // namespace

std::string randomHex16() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::array<uint8_t, 8> bytes{};
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  std::string out;
  out.reserve(16);
  for (uint8_t b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

std::optional<std::string> mintKey(const LocalPolicy& policy, const Draw& draw) {
  std::set<std::string> used;
  CollectKeys(policy.processRules, used);
  CollectKeys(policy.fileRules, used);
  CollectKeys(policy.networkRules, used);
  for (int i = 0; i < kMaxMintDraws; ++i) {
    std::string candidate = std::string(kUserKeyPrefix) + draw();
    if (!used.count(candidate)) return candidate;
  }
  return std::nullopt;
}

std::string trimmed(std::string_view text) { return TrimmedWhitespace(text); }

std::string fold(std::string_view text) { return FullLowercase(TrimmedWhitespace(text)); }

std::optional<std::string> nameError(std::string_view name, const std::vector<UserGroupRef>& among,
                                     const std::optional<std::string>& exceptKey) {
  std::string t = trimmed(name);
  if (t.empty()) return "Group name is required.";
  if (GraphemeCount(t) > kMaxNameCharacters) {
    return "Group name is too long (max " + std::to_string(kMaxNameCharacters) + " characters).";
  }
  std::string folded = FullLowercase(t);
  for (const UserGroupRef& g : among) {
    if (exceptKey && g.key == *exceptKey) continue;
    if (fold(g.label) == folded) return "A group named \u201C" + g.label + "\u201D already exists on this tab.";
  }
  return std::nullopt;
}

std::string customName(std::string_view packLabel, const std::vector<UserGroupRef>& among) {
  std::set<std::string> taken;
  for (const UserGroupRef& g : among) taken.insert(fold(g.label));
  std::string base = trimmed(packLabel);
  for (int n = 1;; ++n) {
    std::string suffix = n == 1 ? " (custom)" : " (custom " + std::to_string(n) + ")";
    std::string head = trimmed(GraphemePrefix(base, kMaxNameCharacters - GraphemeCount(suffix)));
    std::string candidate = head.empty() ? suffix.substr(1) : head + suffix;
    if (!taken.count(fold(candidate))) return candidate;
  }
}

std::string deleteConfirmTitle(const UserGroupSummary& s) {
  return "Delete group \u201C" + s.label + "\u201D and its " + std::to_string(s.memberCount) +
         (s.memberCount == 1 ? " rule?" : " rules?");
}

}  // namespace vantorell::menu::UserRuleGroups
