// Runs a program with arguments (no shell), collecting its standard output
// and standard error apart. Both pipes are drained while it runs, so a long
// output can't stall it. Each output is kept up to `outputCap` bytes; the
// rest is read and dropped.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vantorell::menu {

struct ChildProcessRun {
  bool started = false;
  std::string startError;  // when not started
  int exitStatus = 0;      // 128 + signal number when killed by a signal
  std::string standardOutput;
  std::string standardError;
};

ChildProcessRun RunChildProcess(const std::string& path, const std::vector<std::string>& arguments,
                                size_t outputCap = 4 * 1024 * 1024);

}  // namespace vantorell::menu
