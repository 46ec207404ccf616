#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/files.h"

namespace nftest {

// Folders under /tmp removed at scope end; whole-file reads.
using TempDir = testsupport::TempDir;
using testsupport::ReadFileText;

using testsupport::WriteFileText;

inline std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(path.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") out.push_back(n);
    }
    ::closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

inline bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// How long a wait for the filter's threads or process may last: generous,
// since a loaded machine can hold them back for seconds; a wait that is
// met ends at once.
constexpr std::chrono::seconds kPatience(20);

// Checks `done` every 5 ms until it holds (true) or kPatience has passed.
inline bool WaitUntil(const std::function<bool()>& done) {
  return testsupport::PollUntil(done, kPatience, std::chrono::milliseconds(5));
}

}  // namespace nftest
