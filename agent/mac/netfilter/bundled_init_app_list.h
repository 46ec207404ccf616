// The seven outside AI tools the filter recognises on its own, by executable
// name (or by signing identity where one is known).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorell::netfilter {

struct BundledAppEntry {
  std::string name;
  std::string display_name;
  bool block = false;
  std::optional<std::string> team_id;
  std::optional<std::string> signing_id;
  bool enabled = true;
  friend bool operator==(const BundledAppEntry&, const BundledAppEntry&) = default;
};

enum class MatchKind { kNoMatch, kNameOnly, kSignature };

struct MatchResult {
  MatchKind kind = MatchKind::kNoMatch;
  std::string canonical_name;
  bool block = false;
  friend bool operator==(const MatchResult&, const MatchResult&) = default;
};

const std::vector<BundledAppEntry>& BundledEntries();

MatchResult MatchBundledApp(std::string_view path, const std::optional<std::string>& signing_id = std::nullopt,
                            const std::optional<std::string>& team_id = std::nullopt);

}  // namespace vantorell::netfilter
