// Processes that make the daemon's listing replies long: copies of a sleeping
// program run from a folder whose path nears the system's limit, made of
// control characters (each written as six bytes in JSON). They run as a tool
// of their own name, so a daemon whose policy lists that name also watches
// them once told of their start; other daemons on the machine never take
// them for a tool they follow.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace testsupport {

// `n` control characters (JSON writes each as \u0001).
std::string ControlCharacters(size_t n);

// A folder under `base` whose path is about `length` bytes, made of
// components of control characters; created. Empty when it cannot be.
std::string DeepFolder(const std::string& base, size_t length);

class LongPathProcesses {
 public:
  // Starts `count` processes named `name` from a deep folder under `base`.
  LongPathProcesses(const std::string& base, const std::string& name, int count);
  ~LongPathProcesses();
  LongPathProcesses(const LongPathProcesses&) = delete;
  LongPathProcesses& operator=(const LongPathProcesses&) = delete;

  // Every process is running.
  bool started() const { return started_; }
  const std::vector<pid_t>& pids() const { return pids_; }
  // The line that tells the daemon's simulator of `pid` starting as the tool.
  std::string StartEvent(pid_t pid) const;

 private:
  std::string name_;
  std::vector<pid_t> pids_;
  bool started_ = false;
};

}  // namespace testsupport
