/*
 * Counts a folder's finished event files by entry name alone, giving no value when the folder
 * cannot be opened.
 */
#include "netfilter/pending_file_count.h"

#include <dirent.h>

namespace vantorell::netfilter {

bool IsPendingEventFileName(std::string_view name) {
  // The size test comes first: on a shorter name the offset would wrap and substr would throw.
  return name.size() >= 5 && name.substr(name.size() - 5) == ".json" && name.substr(0, 5) != ".tmp.";
}

std::optional<int64_t> CountPendingEventFiles(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return std::nullopt;
  int64_t pending = 0;
  while (const dirent* e = ::readdir(d)) {
    if (IsPendingEventFileName(e->d_name)) ++pending;
  }
  ::closedir(d);
  return pending;
}

}  // namespace vantorell::netfilter
