// Runs a program and reads its standard output, bounded in time: past the
// deadline the child is killed (SIGKILL) and reaped, so the caller has its
// answer back within the deadline whatever the program does.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantorell::mac {

struct BoundedChildRun {
  enum class Outcome {
    kNotStarted,  // no pipe or no process could be had; `error` is the errno
    kExited,      // ended on its own within the deadline; `status` says how
    kKilled,      // still running at the deadline, or wrote more than allowed: killed and reaped
    kStopped,     // the caller asked to stop first: killed and reaped
  };
  Outcome outcome = Outcome::kNotStarted;
  pid_t pid = -1;   // the child's, once started (it is always reaped before the call returns)
  int status = -1;  // exit code, or 128 + the signal that ended it (kExited)
  int error = 0;
  std::string output;  // what it wrote to standard output, at most the bound given
  bool output_cut = false;  // killed for writing more than the bound
};

struct BoundedChildOptions {
  // The child's environment ("NAME=value" entries); this process's when none.
  std::optional<std::vector<std::string>> environment;
  // Looked at while the child runs (every 200 ms at least): true ends it.
  std::function<bool()> stopping;
  // The child leads a process group of its own.
  bool own_process_group = false;
};

// Starts `program` (a path, never looked up in PATH, never through a shell)
// with `args` (args[0] included) and, unless `options` say otherwise, this
// process's environment, standard input and error on /dev/null, signals at
// their defaults, and reads its standard output until it ends. A child still
// running after `deadline`, that writes more than `max_output` bytes, or
// whose caller is stopping, is killed.
BoundedChildRun RunBoundedChild(const std::string& program, const std::vector<std::string>& args,
                                std::chrono::milliseconds deadline, size_t max_output,
                                const BoundedChildOptions& options = {});

// The same bound for `work` run in a copy of this process (fork without
// exec), for when no program can be started: it writes to standard output,
// every other descriptor closed, and its result is the exit status. In a
// process with threads the copy holds only the calling one, so a lock another
// held stays held there: work that blocks on one is killed at the deadline
// like any other.
BoundedChildRun RunBoundedFork(const std::function<int()>& work, std::chrono::milliseconds deadline,
                               size_t max_output);

}  // namespace vantorell::mac
