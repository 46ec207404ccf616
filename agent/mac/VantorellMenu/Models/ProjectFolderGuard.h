// Whether a folder may be declared a project folder (inside home, not in its
// Library folder, not overlapping a blocked location), the canonical form of
// a path, and the same-place test that keeps lists free of duplicates. Reads
// the file system (existence, real paths) but keeps nothing.
#pragma once

#include <string>
#include <vector>

namespace vantorell::menu::ProjectFolderGuard {

struct Verdict {
  bool accepted = false;
  std::string path;    // accepted: the resolved path to store
  std::string reason;  // refused: shown to the user
  static Verdict accept(std::string path) { return {true, std::move(path), {}}; }
  static Verdict refuse(std::string reason) { return {false, {}, std::move(reason)}; }
  friend bool operator==(const Verdict&, const Verdict&) = default;
};

// Lower-cased, split at "/", empty pieces dropped. Letter case is folded as
// on the case-insensitive volumes the rules were written for.
std::vector<std::string> components(const std::string& path);

// Standardised (leading "~" expanded, "." and ".." resolved, repeated and
// trailing separators dropped); the existing part's symbolic links
// resolved; a tail that does not exist yet kept as written.
std::string canonical(const std::string& path);

// Same components: ignores letter case and repeated or trailing separators.
bool samePlace(const std::string& a, const std::string& b);

// A picked path: the Library test on the path as written, then the checks
// of the canonical form.
Verdict check(const std::string& path, const std::string& home, const std::vector<std::string>& protectedPaths);
// A path that is already canonical.
Verdict checkResolved(const std::string& resolved, const std::string& home,
                      const std::vector<std::string>& protectedPaths);

}  // namespace vantorell::menu::ProjectFolderGuard
