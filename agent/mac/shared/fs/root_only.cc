/*
 * Walks a path from the root folder down with lstat and stops at the first entry that fails the
 * ownership, permission, type or link rules. CheckRootOnly drives the walk, judges entries through
 * EntryProblem and keeps the latest stat in the one finding it returns, which DescribeRootOnly can
 * turn into words. The order is top down because an answer about a lower entry only holds once the
 * folders above it have passed.
 */
#include "shared/fs/root_only.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "shared/fs/open_regular_file.h"

namespace vantorell::fs {
namespace {

using Problem = RootOnlyFinding::Problem;

// Empty pieces are dropped, so "//a/b/" gives "a" and "b", and "/" gives nothing; "." and ".."
// stay as entries of their own and are looked up like the rest.
std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

bool OthersMayWrite(mode_t mode) { return (mode & (S_IWGRP | S_IWOTH)) != 0; }

// The problem with one entry on the way: `target` is the path itself.
Problem EntryProblem(const struct stat& st, bool target, bool want_folder) {
  // An entry above the path must be a folder whatever was asked; `want_folder` matters only for
  // the path itself.
  if (target ? (want_folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) : !S_ISDIR(st.st_mode)) {
    return Problem::wrong_type;
  }
  if (st.st_uid != 0) return Problem::not_root_owned;
  // Below a sticky folder only root may rename or remove root's entries;
  // the path itself must not be writable by others at all.
  if (OthersMayWrite(st.st_mode) && (target || (st.st_mode & S_ISVTX) == 0)) return Problem::writable_by_others;
  return Problem::none;
}

}  // namespace

std::string OctalMode(mode_t mode) {
  char octal[8];
  // to_chars writes no terminator, hence the explicit end. The mask leaves at most four octal
  // digits, so the buffer suffices: mode 0100644 gives "0644" and 01777 gives "01777".
  const auto end = std::to_chars(octal, octal + sizeof octal, static_cast<unsigned>(mode & 07777), 8).ptr;
  return "0" + std::string(octal, end);
}

RootOnlyFinding CheckRootOnly(const std::string& asked, const RootOnlyOptions& options) {
  RootOnlyFinding finding;
  finding.want_folder = options.folder;
  // `finding.st` stays as the last lstat filled it, so the owner and mode reported later belong to
  // the entry at fault.
  auto fail = [&finding](Problem problem, const std::string& at, bool target, int error = 0) {
    finding.problem = problem;
    finding.at = at;
    finding.is_target = target;
    finding.error = error;
    return finding;
  };
  std::string path = asked;
  if (path.empty()) return fail(Problem::cannot_inspect, path, true, ENOENT);
  if (path[0] != '/') {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return fail(Problem::cannot_inspect, path, true, errno);
    path = std::string(cwd) + "/" + path;
  }
  std::string accepted = options.accepted_link;
  // One pass, or two when the accepted link is met: the second walks the
  // path with the link replaced by where it points.
  for (;;) {
    if (::lstat("/", &finding.st) != 0) return fail(Problem::cannot_inspect, "/", false, errno);
    const std::vector<std::string> parts = Components(path);
    // With no components the path is "/" itself, so it is judged as the target rather than as a
    // folder above.
    if (const Problem p = EntryProblem(finding.st, parts.empty(), options.folder); p != Problem::none) {
      return fail(p, "/", parts.empty());
    }
    std::string at;
    bool followed = false;
    for (size_t i = 0; i < parts.size() && !followed; ++i) {
      const std::string parent = at.empty() ? "/" : at;
      at += "/" + parts[i];
      const bool target = i + 1 == parts.size();
      if (::lstat(at.c_str(), &finding.st) != 0) return fail(Problem::cannot_inspect, at, target, errno);
      if (S_ISLNK(finding.st.st_mode)) {
        // Compared as text with the path built so far, so the accepted link must be given in that
        // spelling, without a doubled or trailing slash.
        if (accepted.empty() || at != accepted) return fail(Problem::link, at, target);
        // Who may replace the link is settled by its folder, checked above;
        // the link must be root's all the same.
        if (finding.st.st_uid != 0) return fail(Problem::not_root_owned, at, target);
        char buffer[PATH_MAX];
        const ssize_t n = ::readlink(at.c_str(), buffer, sizeof buffer - 1);
        if (n <= 0) return fail(Problem::cannot_inspect, at, target, n < 0 ? errno : ENOENT);
        std::string resolved(buffer, static_cast<size_t>(n));
        // A relative target counts from the link's folder: "/var" pointing to "private/var"
        // becomes "//private/var", and Components drops the extra slash on the next pass.
        if (resolved[0] != '/') resolved = parent + "/" + resolved;
        for (size_t j = i + 1; j < parts.size(); ++j) resolved += "/" + parts[j];
        path = resolved;
        // With this empty, any link met on the second pass is refused, which also bounds the loop
        // at two passes.
        accepted.clear();
        followed = true;
        continue;
      }
      if (const Problem p = EntryProblem(finding.st, target, options.folder); p != Problem::none) {
        return fail(p, at, target);
      }
    }
    if (!followed) return finding;
  }
}

std::string DescribeRootOnly(const RootOnlyFinding& finding, const std::string& path) {
  const std::string& at = finding.at;
  const std::string where = finding.is_target ? at : "the folder " + at + " above " + path;
  const std::string found =
      " (owner " + std::to_string(finding.st.st_uid) + ", mode " + OctalMode(finding.st.st_mode) + ")";
  switch (finding.problem) {
    case Problem::none:
      return std::string();
    case Problem::cannot_inspect:
      return "cannot inspect " + (at.empty() ? path : at) + ": " + std::strerror(finding.error);
    case Problem::link:
      return where + " is a symbolic link";
    case Problem::wrong_type:
      if (!finding.is_target) return at + " above " + path + " is not a folder";
      return at + (finding.want_folder ? " is not a folder (" : " is not a regular file (") +
             FileTypeName(finding.st.st_mode) + ")";
    case Problem::not_root_owned:
      return where + " is not root's" + found;
    case Problem::writable_by_others:
      return where + " is writable by others" + found;
  }
  return std::string();
}

}  // namespace vantorell::fs
