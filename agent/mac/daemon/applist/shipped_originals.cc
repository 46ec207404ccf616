#include "daemon/applist/shipped_originals.h"

namespace vantorell::applist {
namespace {

std::vector<ShippedOriginal> BuildTable() {
  const std::string kSensitive = "sensitive-home-dirs";
  const std::string kSensitiveLabel = "Block sensitive home dirs";
  const std::string kNoise = "agent-self-noise";
  const std::string kNoiseLabel = "Suppress AI agent self-maintenance";
  auto row = [](std::string id, bool tpl, std::string base, RuleAction action, bool no_event, std::string group,
                std::string label) {
    ShippedOriginal r;
    r.id = std::move(id);
    r.id_is_template = tpl;
    r.shipped_path = base + "/*";
    r.upgraded_path = base + "/**";
    r.operation = Operation::kAny;
    r.action = action;
    r.no_event = no_event;
    r.vendor_group = std::move(group);
    r.vendor_group_label = std::move(label);
    return r;
  };
  const auto deny = RuleAction::kDeny;
  const auto allow = RuleAction::kAllow;
  return {
      row("deny-ssh", false, "/Users/*/.ssh", deny, false, kSensitive, kSensitiveLabel),
      row("deny-aws", false, "/Users/*/.aws", deny, false, kSensitive, kSensitiveLabel),
      row("deny-gnupg", false, "/Users/*/.gnupg", deny, false, kSensitive, kSensitiveLabel),
      row("deny-gh", false, "/Users/*/.config/gh", deny, false, kSensitive, kSensitiveLabel),
      row("orvane-suppress-codex-appsupport", false, "/Users/*/Library/Application Support/Codex", allow, true,
          kNoise, kNoiseLabel),
      row("orvane-suppress-codex-runtimes", false, "/Users/*/.cache/codex-runtimes", allow, true, kNoise,
          kNoiseLabel),
      row("orvane-suppress-codex-tmp", false, "/Users/*/.codex/.tmp", allow, true, kNoise, kNoiseLabel),
      row("orvane-suppress-codex-plugincache", false, "/Users/*/.codex/plugins/cache", allow, true, kNoise,
          kNoiseLabel),
      row("orvane-suppress-claude-appsupport", false, "/Users/*/Library/Application Support/Claude", allow, true,
          kNoise, kNoiseLabel),
      row("tpl-deny-ssh", true, "/Users/*/.ssh", deny, false, "", ""),
      row("tpl-deny-aws", true, "/Users/*/.aws", deny, false, "", ""),
      row("tpl-deny-gnupg", true, "/Users/*/.gnupg", deny, false, "", ""),
      row("tpl-deny-gh", true, "/Users/*/.config/gh", deny, false, "", ""),
  };
}

}  // namespace

const std::vector<ShippedOriginal>& ShippedOriginals() {
  static const std::vector<ShippedOriginal> table = BuildTable();  // built once, thread-safe
  return table;
}

namespace shipped_originals_detail {

// A template row "tpl-deny-ssh" takes that id itself and "tpl-deny-ssh-12", but not
// "tpl-deny-ssh-0", "tpl-deny-ssh-012" or "tpl-deny-ssh-1a". Other rows need the exact id.
bool IdMatches(std::string_view id, const ShippedOriginal& row) {
  if (id == row.id) return true;
  if (!row.id_is_template) return false;
  // The two extra characters are the hyphen and at least one digit. This test comes first because
  // it keeps the hyphen lookup and `number[0]` below within bounds.
  if (id.size() < row.id.size() + 2 || id.compare(0, row.id.size(), row.id) != 0 || id[row.id.size()] != '-')
    return false;
  std::string_view number = id.substr(row.id.size() + 1);
  if (number[0] < '1' || number[0] > '9') return false;
  for (char c : number) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The id alone is not enough: path, operation, action, event flag, group and label must agree too,
// so a rule changed in one of them is not taken for the shipped one. The pointer refers to the
// static table and needs no release.
const ShippedOriginal* FindRow(const FileRule& rule) {
  for (const ShippedOriginal& row : ShippedOriginals()) {
    if (IdMatches(rule.id, row) && rule.path == row.shipped_path && rule.operation == row.operation &&
        rule.action == row.action && rule.no_event == row.no_event && rule.vendor_group == row.vendor_group &&
        rule.vendor_group_label == row.vendor_group_label)
      return &row;
  }
  return nullptr;
}

}  // namespace shipped_originals_detail

void UpgradeShippedPaths(PolicyDocument& doc) {
  for (auto& element : doc.file_rules) {
    // Elements that hold something other than a FileRule are passed over untouched.
    FileRule* rule = std::get_if<FileRule>(&element);
    if (!rule) continue;
    // Only the path changes; the rule keeps its id and all other fields.
    if (const ShippedOriginal* row = shipped_originals_detail::FindRow(*rule)) rule->path = row->upgraded_path;
  }
}
}  // namespace vantorell::applist
