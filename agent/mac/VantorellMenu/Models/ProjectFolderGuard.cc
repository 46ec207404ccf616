/*
 * Decides whether a chosen folder may hold a project, returning an accepted path or a refusal with
 * its sentence. check first judges the path as written, then passes its canonical form, with
 * symbolic links resolved, to checkResolved for the remaining rules. Paths are compared as lists
 * of lowercased components, so case is ignored and "/Users/al" is no prefix of "/Users/alan". The
 * folder need not exist yet, and the disk is read but not changed.
 */
#include "VantorellMenu/Models/ProjectFolderGuard.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "VantorellMenu/Utilities/UnicodeText.h"

namespace vantorell::menu::ProjectFolderGuard {
namespace {

constexpr const char* kChooseInsideHome = "Choose a folder inside your home folder.";
constexpr const char* kLibrary = "Folders in Library hold app data, not projects.";

std::vector<std::string> split(const std::string& path) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    // Empty pieces are skipped, so leading, doubled and trailing slashes leave no component.
    if (end > start) out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string join(const std::vector<std::string>& parts) {
  if (parts.empty()) return "/";
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  return out;
}

// "~" expanded, "." dropped, ".." resolved, separators collapsed, no
// trailing separator.
std::string standardised(const std::string& path) {
  std::string p = path;
  if (p == "~" || p.rfind("~/", 0) == 0) {
    const char* home = std::getenv("HOME");
    p = std::string(home ? home : "") + p.substr(1);
  }
  if (p.empty() || p[0] != '/') return p;
  std::vector<std::string> parts;
  for (std::string& piece : split(p)) {
    if (piece == ".") continue;
    if (piece == "..") {
      // At the root there is nothing to remove, so "/../a" becomes "/a".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(std::move(piece));
  }
  return join(parts);
}

bool existsNoFollow(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string parentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Home's components a proper prefix of the path's.
bool strictlyBelow(const std::vector<std::string>& path, const std::vector<std::string>& home) {
  return path.size() > home.size() && std::equal(home.begin(), home.end(), path.begin());
}

bool isPrefix(const std::vector<std::string>& prefix, const std::vector<std::string>& of) {
  return prefix.size() <= of.size() && std::equal(prefix.begin(), prefix.end(), of.begin());
}

}  // namespace

std::vector<std::string> components(const std::string& path) { return split(FullLowercase(path)); }

std::string canonical(const std::string& path) {
  std::string existing = standardised(path);
  std::vector<std::string> missing;
  // realpath needs an existing path, so missing tail components are set aside first: for
  // "/Users/al/new/sub" with only "/Users/al" present, "new" and "sub" are kept and put back after
  // resolving.
  while (!existing.empty() && existing != "/" && !existsNoFollow(existing)) {
    size_t slash = existing.rfind('/');
    missing.insert(missing.begin(), existing.substr(slash == std::string::npos ? 0 : slash + 1));
    existing = parentOf(existing);
  }
  // realpath's own allocation: a fixed buffer can be shorter than the
  // platform's longest path.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(existing.c_str(), nullptr), &std::free);
  std::string out = real ? std::string(real.get()) : existing;
  for (const std::string& piece : missing) {
    // When only the root exists, out is already "/"; another slash would give "//new".
    if (out.empty() || out.back() != '/') out += '/';
    out += piece;
  }
  return out;
}

bool samePlace(const std::string& a, const std::string& b) { return components(a) == components(b); }

Verdict check(const std::string& path, const std::string& home, const std::vector<std::string>& protectedPaths) {
  const std::vector<std::string> asWritten = components(standardised(path));
  const std::vector<std::string> homeAsGiven = components(home);
  // Looks at the unresolved path, since a link inside Library may lead elsewhere and resolving
  // would hide where it was picked. strictlyBelow guarantees that the component indexed here
  // exists.
  if (strictlyBelow(asWritten, homeAsGiven) && asWritten[homeAsGiven.size()] == "library") {
    return Verdict::refuse(kLibrary);
  }
  return checkResolved(canonical(path), home, protectedPaths);
}

// Expects a path already made canonical: it is compared and returned as given, while home and the
// protected paths are resolved here on each call.
Verdict checkResolved(const std::string& resolved, const std::string& home,
                      const std::vector<std::string>& protectedPaths) {
  const std::vector<std::string> pathParts = components(resolved);
  const std::vector<std::string> homeParts = components(canonical(home));
  if (!strictlyBelow(pathParts, homeParts)) return Verdict::refuse(kChooseInsideHome);
  if (pathParts[homeParts.size()] == "library") return Verdict::refuse(kLibrary);
  for (const std::string& blocked : protectedPaths) {
    const std::vector<std::string> blockedParts = components(canonical(blocked));
    // Refuses overlap both ways: with "/Users/al/work/keys" blocked, "/Users/al/work" contains it
    // and "/Users/al/work/keys/x" lies in it, while "/Users/al/work/keysets" does not overlap.
    if (isPrefix(pathParts, blockedParts) || isPrefix(blockedParts, pathParts)) {
      return Verdict::refuse("It overlaps a location Orvane blocks (" + blocked + ").");
    }
  }
  return Verdict::accept(resolved);
}

}  // namespace vantorell::menu::ProjectFolderGuard
