/*
 * Prefixes built-in absolute paths with a root folder read from the environment on each call, so a
 * changed variable takes effect at once.
 */
#include "root_path.h"

#include <cstdlib>

namespace vantorell::mac {

std::string FileSystemRoot() {
  const char* env = std::getenv("VANTORELL_ROOT");
  std::string root = env ? env : "";
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (root.empty()) root = "/";
  return root;
}

std::string ResolveBuiltinPath(std::string_view absolute_path) {
  if (absolute_path.empty() || absolute_path.front() != '/') return std::string(absolute_path);
  const std::string root = FileSystemRoot();
  // Joining to "/" would give "//var/run/x"; with "/tmp/r" the join gives "/tmp/r/var/run/x".
  if (root == "/") return std::string(absolute_path);
  return root + std::string(absolute_path);
}

std::string UserHomeFolder() {
  const char* env = std::getenv("HOME");
  std::string home = env && *env ? env : "/var/empty";
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return ResolveBuiltinPath(home);
}

}  // namespace vantorell::mac
