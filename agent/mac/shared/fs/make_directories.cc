#include "shared/fs/make_directories.h"

#include <sys/stat.h>

#include <cerrno>

namespace vantorell::fs {

bool MakeDirectories(const std::string& path, mode_t mode, std::string* failed_folder) {
  if (path.empty()) {
    errno = ENOENT;
    if (failed_folder) failed_folder->clear();
    return false;
  }
  // Every prefix that ends before a "/" after the first byte, then the path.
  size_t end = 0;
  do {
    end = path.find('/', end + 1);
    const std::string folder = path.substr(0, end);
    if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) {
      if (failed_folder) *failed_folder = folder;
      return false;
    }
  } while (end != std::string::npos);
  return true;
}

}  // namespace vantorell::fs
