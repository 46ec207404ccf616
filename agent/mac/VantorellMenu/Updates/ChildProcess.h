// Runs a system tool as a child and waits for it, reading its standard output
// and standard error together while it runs: a tool that fills one pipe while
// we wait on the other would otherwise hang the calling worker for good.
#pragma once

#include <string>
#include <vector>

namespace vantorell::menu {

struct ChildResult {
  bool started = false;
  std::string startError;  // when not started
  int exitStatus = -1;     // exit code, or 128 + the signal that ended it
  std::string out;
  std::string err;
};

// argv[0] is the executable's path (no PATH search). Standard input is
// /dev/null; the environment is this process's.
ChildResult RunChild(const std::vector<std::string>& argv);

}  // namespace vantorell::menu
