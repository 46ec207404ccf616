/*
 * Walks a path one part at a time from the root, keeping a resolved prefix that holds no links. A
 * link's target is resolved by recursion, with one counter shared across all levels so that a
 * cycle ends.
 */
#include "VantorellMenu/Utilities/LinkTarget.h"

#include <filesystem>
#include <system_error>

namespace vantorell::menu {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxLinks = 40;

// `path` resolved from the root; `links` counts the links followed so far.
std::optional<fs::path> Resolve(const fs::path& path, int& links) {
  fs::path at("/");
  for (const fs::path& part : path.relative_path()) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // The parent of "/" is "/", so extra ".." parts stay at the root.
      at = at.parent_path();
      continue;
    }
    const fs::path next = at / part;
    std::error_code ec;
    // A part that is missing or cannot be examined is not a symlink either, and is appended as it
    // stands.
    if (!fs::is_symlink(fs::symlink_status(next, ec))) {
      at = next;
      continue;
    }
    if (++links > kMaxLinks) return std::nullopt;
    fs::path target = fs::read_symlink(next, ec);
    if (ec) return std::nullopt;
    // With /a/b linking to "../c", the target becomes /a/../c and resolves to /c.
    if (target.is_relative()) target = at / target;
    std::optional<fs::path> resolved = Resolve(target, links);
    if (!resolved) return std::nullopt;
    at = *resolved;
  }
  return at;
}

}  // namespace

std::optional<std::string> ResolveLinks(const std::string& path) {
  const fs::path p(path);
  if (!p.is_absolute()) return std::nullopt;
  int links = 0;
  std::optional<fs::path> out = Resolve(p, links);
  if (!out) return std::nullopt;
  return out->string();
}

}  // namespace vantorell::menu
