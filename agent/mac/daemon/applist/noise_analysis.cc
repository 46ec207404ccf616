/*
 * Groups counted events by directory, or takes their keys as they come, and proposes the places
 * that hold a large share of the total. For files, each row's count is added to its ancestor
 * directories, the deepest directories reaching the threshold are kept, and guards drop those that
 * are too shallow, too broad or touching sensitive or denied locations. Survivors are sorted by
 * count and given sample paths, and a serializer turns them into a size-limited JSON reply. Apart
 * from two constant tables built on first use, nothing is kept between calls.
 */
#include "daemon/applist/noise_analysis.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

#include "daemon/applist/rule_match_forms.h"
#include "daemon/core/base/wildcard_match.h"
#include "shared/json/json_text.h"
#include "shared/json/capped_text.h"
#include "shared/protocol/ctl_listing.h"

namespace vantorell {

namespace {

using Segs = std::vector<std::string>;

// Empty pieces vanish, so "//a/b/" gives "a" and "b", and "/" gives an empty list. Comparing
// segments rather than text keeps "/a/bc" from counting as below "/a/b".
Segs Segments(std::string_view path) {
  Segs out;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    size_t start = i;
    while (i < path.size() && path[i] != '/') ++i;
    if (i > start) out.emplace_back(path.substr(start, i - start));
  }
  return out;
}

// Rebuilds the path of the first `n` segments, so callers get an ancestor by passing a smaller
// `n`; zero is the root.
std::string JoinAbs(const Segs& segs, size_t n) {
  if (n == 0) return "/";
  std::string out;
  for (size_t i = 0; i < n && i < segs.size(); ++i) {
    out += '/';
    out += segs[i];
  }
  return out;
}

Segs DenyPrefixSegments(std::string_view deny_path) {
  Segs segs = Segments(deny_path);
  while (!segs.empty() && (segs.back() == "*" || segs.back() == "**")) segs.pop_back();
  return segs;
}

std::string FoldCi(std::string_view s) { return applist::FoldPath(s, applist::FoldVariant::kCaseInsensitive); }

// Either comparison is enough: the strings as given, or both in their folded form.
bool PatternMatch(const std::string& pattern, const std::string& text) {
  if (WildcardMatchI(pattern.c_str(), text.c_str())) return true;
  return WildcardMatchI(FoldCi(pattern).c_str(), FoldCi(text).c_str());
}

bool OverlapsOne(const Segs& path, const Segs& p) {
  if (p.empty()) return true;
  const size_t m = std::min(path.size(), p.size());
  for (size_t i = 0; i < m; ++i) {
    const std::string& ps = p[i];
    const size_t dstar = ps.find("**");
    if (dstar != std::string::npos) {
      // A "**" segment decides for the rest of the pattern.
      return PatternMatch(ps.substr(0, dstar) + "*", path[i]);
    }
    if (!PatternMatch(ps, path[i])) return false;
  }
  return true;
}

bool OverlapsDeny(const Segs& path, const std::vector<Segs>& lists) {
  for (const auto& p : lists) {
    if (OverlapsOne(path, p)) return true;
  }
  return false;
}

// Built once and never freed, so the reference stays valid for the life of the process. The
// entries go through the same overlap test as deny rules, which also refuses their parent folders.
const std::vector<Segs>& SensitivePrefixes() {
  static const std::vector<Segs>* const table = [] {
    const char* const kPrefixes[] = {
        "/Users/*/.ssh",
        "/Users/*/.aws",
        "/Users/*/.gnupg",
        "/Users/*/.kube",
        "/Users/*/.config/gh",
        "/Users/*/.config/rclone",
        "/Users/*/.config/gcloud",
        "/Users/*/.config/git",
        "/Users/*/.password-store",
        "/Users/*/.docker",
        "/Users/*/.netrc",
        "/Users/*/.azure",
        "/Users/*/Library/Application Support/Google/Chrome",
        "/Users/*/Library/Application Support/Microsoft Edge",
        "/Users/*/Library/Application Support/BraveSoftware",
        "/Users/*/Library/Application Support/Firefox/Profiles",
        "/Users/*/Library/Group Containers/2BUA8C4S2C.com.1password",
        "/Users/*/Library/Application Support/Bitwarden",
        "/Users/*/Library/Containers/com.bitwarden.desktop",
        "/Users/*/Library/Application Support/KeePassXC",
        "/Users/*/Library/Caches/KeePassXC",
        "/Users/*/Library/Keychains",
        "/Users/*/.nuget/NuGet",
        "/Users/*/Library/LaunchAgents",
        "/Users/*/.cursor",
        "/Users/*/.claude",
        "/Users/*/.codex",
        "/Users/*/.gemini",
        "/Users/*/.copilot",
        "/Users/*/.continue",
        "/Users/*/.aider",
        "/Users/*/.vscode",
    };
    auto* out = new std::vector<Segs>();
    for (const char* p : kPrefixes) out->push_back(Segments(p));
    return out;
  }();
  return *table;
}

// These are compared whole, with the user name replaced by "*". "/Users/ann/Library/Caches" is
// refused by this table, while a folder below it is left to the other guards.
const std::set<std::string>& BroadFolders() {
  static const std::set<std::string>* const table = new std::set<std::string>{
      "/Users/*/Library/Application Support", "/Users/*/Library/Caches",      "/Users/*/Library/Containers",
      "/Users/*/Library/Logs",                "/Users/*/Library/Preferences", "/Users/*/Library/Group Containers",
  };
  return *table;
}

bool IsCredentialName(const std::string& s) {
  return s == ".ssh" || s == ".aws" || s == ".gnupg" || s == ".gpg" || s == ".kube" || s == ".password-store" ||
         s == ".docker" || s == ".azure";
}
// These names are too common to count alone; the caller accepts them only directly under
// ".config".
bool IsConfigCredentialName(const std::string& s) { return s == "gh" || s == "rclone" || s == "gcloud" || s == "git"; }

// True when a directory may be suggested. Four segments are the minimum, so "/Users/ann/Library"
// fails, and that check must stay first because it makes the index accesses below valid. If a
// directory fails any of these guards, its parent fails too, which AnalyzeFileNoise relies on.
bool PassesGuards(const Segs& segs, const std::vector<Segs>& deny_lists) {
  if (segs.size() < 4) return false;
  Segs normalised = segs;
  if (normalised[0] == "Users") normalised[1] = "*";
  if (BroadFolders().count(JoinAbs(normalised, normalised.size())) != 0) return false;
  if (OverlapsDeny(segs, SensitivePrefixes())) return false;
  if (OverlapsDeny(segs, deny_lists)) return false;
  return true;
}

// Rounds down: 250 of 2001 gives 12. A total of zero or less gives 0 instead of dividing.
int32_t Pct(int64_t count, int64_t total) { return total > 0 ? static_cast<int32_t>(count * 100 / total) : 0; }

void SortSuggestions(std::vector<NoiseSuggestion>& out) {
  std::sort(out.begin(), out.end(), [](const NoiseSuggestion& a, const NoiseSuggestion& b) {
    // Ties are broken by path, so the result does not depend on the order of the hash map the
    // suggestions came from.
    if (a.count != b.count) return a.count > b.count;
    return a.path < b.path;
  });
}

// A sample only shows what a suggestion covers; its start is enough.
constexpr size_t kMaxSampleTextBytes = 1024;
// Longer than any domain the verb knows.
constexpr size_t kMaxEchoedDomainBytes = 64;

void AppendJsonString(std::string& out, std::string_view s) {
  // The reply's form: lower-case \u00xx for every control byte but tab, line
  // feed and carriage return; other bytes as they are.
  static constexpr json::EscapeStyle kNoiseStyle{.upper_case_hex = false,
                                                 .replace_invalid_utf8 = false,
                                                 .short_backspace_formfeed = false};
  out += '"';
  json::AppendEscaped(out, s, kNoiseStyle);
  out += '"';
}

}  // namespace

// Adding 99 before the division rounds up: a total of 2501 gives 25109 / 100 = 251, while 2000
// gives exactly the floor of 200.
int64_t NoiseSuggestThreshold(int64_t total) {
  const uint64_t t = (static_cast<uint64_t>(total) * 10u + 99u) / 100u;
  return t <= 200 ? 200 : static_cast<int64_t>(t);
}

std::vector<NoiseSuggestion> AnalyzeFileNoise(const std::vector<NoiseRow>& rows, int64_t total,
                                              const std::vector<std::string>& deny_paths) {
  std::vector<NoiseSuggestion> out;
  if (total < 1 || rows.empty()) return out;
  const int64_t threshold = NoiseSuggestThreshold(total);

  std::vector<Segs> row_segs;
  row_segs.reserve(rows.size());
  std::unordered_map<std::string, int64_t> dir_count;
  std::unordered_map<std::string, std::vector<std::string>> children;
  for (const auto& row : rows) {
    // Stored before the short-path check below, so that `row_segs` keeps the same indexes as
    // `rows`; the sampling step at the end depends on this.
    row_segs.push_back(Segments(row.key));
    const Segs& segs = row_segs.back();
    if (segs.size() < 2) continue;
    std::string prev;
    // Credits the row to each directory above it, not to the file itself. "/a/b/c" with count 5
    // adds 5 to "/", "/a" and "/a/b".
    for (size_t i = 0; i < segs.size(); ++i) {
      std::string dir = JoinAbs(segs, i);
      dir_count[dir] += row.count;
      if (i >= 1) {
        auto& kids = children[prev];
        // Many rows share directories, so a child is recorded under its parent only once.
        if (std::find(kids.begin(), kids.end(), dir) == kids.end()) kids.push_back(dir);
      }
      prev = std::move(dir);
    }
  }

  // Deny lists: the rule paths, then the credential folders the rows show.
  std::vector<Segs> deny_lists;
  for (const auto& p : deny_paths) deny_lists.push_back(DenyPrefixSegments(p));
  std::set<Segs> credential;
  for (const Segs& segs : row_segs) {
    for (size_t i = 0; i < segs.size(); ++i) {
      const bool hit =
          IsCredentialName(segs[i]) || (i > 0 && segs[i - 1] == ".config" && IsConfigCredentialName(segs[i]));
      if (hit) {
        // Keeps the path up to and including the outermost credential folder:
        // "/opt/ci/app/.aws/config" yields "/opt/ci/app/.aws". Through the overlap test this also
        // rules out "/opt/ci/app". The set removes repeats from rows in the same folder.
        credential.insert(Segs(segs.begin(), segs.begin() + static_cast<ptrdiff_t>(i + 1)));
        break;
      }
    }
  }
  deny_lists.insert(deny_lists.end(), credential.begin(), credential.end());

  for (const auto& [dir, count] : dir_count) {
    if (count < threshold) continue;
    bool child_qualifies = false;
    auto kids = children.find(dir);
    if (kids != children.end()) {
      for (const auto& kid : kids->second) {
        auto kc = dir_count.find(kid);
        if (kc != dir_count.end() && kc->second >= threshold) {
          child_qualifies = true;
          break;
        }
      }
    }
    // A directory gives way to a child that reaches the threshold, so with counts that are not
    // negative no suggestion lies inside another. Skipping before the child's guards are known
    // loses nothing: a child that fails them has a parent that fails them as well.
    if (child_qualifies) continue;
    const Segs segs = Segments(dir);
    if (!PassesGuards(segs, deny_lists)) continue;
    NoiseSuggestion s;
    s.path = dir;
    s.count = count;
    s.pct = Pct(count, total);
    const std::string parent = JoinAbs(segs, segs.size() - 1);
    // The parent is offered as a wider choice only if it passes the same guards. A suggestion
    // exactly four segments deep therefore never has one.
    if (parent != dir && PassesGuards(Segments(parent), deny_lists)) {
      auto pc = dir_count.find(parent);
      if (pc != dir_count.end()) {
        s.has_parent = true;
        s.parent_path = parent;
        s.parent_count = pc->second;
        s.parent_pct = Pct(pc->second, total);
      }
    }
    out.push_back(std::move(s));
  }
  SortSuggestions(out);

  for (auto& s : out) {
    const Segs prefix = Segments(s.path);
    std::vector<size_t> below;
    for (size_t r = 0; r < rows.size(); ++r) {
      const Segs& segs = row_segs[r];
      // Only rows strictly below the directory qualify. The length check also keeps std::equal
      // from reading past the end of a shorter row.
      if (segs.size() <= prefix.size()) continue;
      if (std::equal(prefix.begin(), prefix.end(), segs.begin())) below.push_back(r);
    }
    std::sort(below.begin(), below.end(), [&](size_t a, size_t b) {
      if (rows[a].count != rows[b].count) return rows[a].count > rows[b].count;
      return rows[a].key < rows[b].key;
    });
    // At most 15 samples, largest counts first, with equal counts in key order.
    for (size_t i = 0; i < below.size() && i < 15; ++i) s.sample_paths.push_back(rows[below[i]].key);
  }
  return out;
}

// Each row is judged alone, with no summing across rows or deny guards. Empty keys are skipped,
// and the parent fields and samples stay at their defaults.
std::vector<NoiseSuggestion> AnalyzeFlatNoise(const std::vector<NoiseRow>& rows, int64_t total) {
  std::vector<NoiseSuggestion> out;
  if (total <= 0) return out;
  const int64_t threshold = NoiseSuggestThreshold(total);
  for (const auto& row : rows) {
    if (row.key.empty() || row.count < threshold) continue;
    NoiseSuggestion s;
    s.path = row.key;
    s.count = row.count;
    s.pct = Pct(row.count, total);
    out.push_back(std::move(s));
  }
  SortSuggestions(out);
  return out;
}

std::string SerializeAnalyzeNoiseReply(std::string_view domain, int64_t total,
                                       const std::vector<NoiseSuggestion>& suggestions) {
  using orvane::protocol::kCutMarker;
  using orvane::protocol::kMaxListedTextBytes;
  std::string out = "{\"domain\":";
  // The domain comes from the request: an unknown one is echoed only in part.
  AppendJsonString(out, json::CutText(domain, kMaxEchoedDomainBytes, kCutMarker));
  out += ",\"total\":" + std::to_string(total) + ",\"suggestions\":";
  // The room for the list is what remains of the reply limit after the header already in `out` and
  // the reserved tail.
  json::CappedArray listed(
      json::RoomLeft(orvane::protocol::kMaxReplyBytes, out.size(), orvane::protocol::kListingTailBytes));
  for (const auto& s : suggestions) {
    std::string item = "{\"path\":";
    AppendJsonString(item, json::CutText(s.path, kMaxListedTextBytes, kCutMarker));
    item += ",\"count\":" + std::to_string(s.count) + ",\"pct\":" + std::to_string(s.pct);
    // The three parent fields appear together or not at all, so a reader must treat them as
    // optional.
    if (s.has_parent) {
      item += ",\"parent_path\":";
      AppendJsonString(item, json::CutText(s.parent_path, kMaxListedTextBytes, kCutMarker));
      item += ",\"parent_count\":" + std::to_string(s.parent_count) +
              ",\"parent_pct\":" + std::to_string(s.parent_pct);
    }
    item += ",\"sample_paths\":[";
    for (size_t i = 0; i < s.sample_paths.size(); ++i) {
      if (i) item += ',';
      AppendJsonString(item, json::CutText(s.sample_paths[i], kMaxSampleTextBytes, kCutMarker));
    }
    item += "]}";
    // Stops at the first item that is refused. Lists from the analysers come sorted, so what is
    // left out has the lowest counts.
    if (!listed.Add(item)) break;
  }
  std::move(listed).CloseReply(out);
  return out;
}

}  // namespace vantorell
