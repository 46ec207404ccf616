// A user's AI tool for tests that follow the machine's real processes: a
// copy of the shell under a name of the test's own, so that daemons of other
// tests (whose policies do not list the name) never take it for a tool they
// follow. Each script it runs starts a process group of its own, and
// everything that script starts (children it leaves behind included) ends
// with the tool.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

class ShellTool {
 public:
  // Copies /bin/sh to `folder`/`name`; ok() says whether it could.
  ShellTool(const std::string& folder, const std::string& name);
  // Kills every process group a Run started and reaps their leaders.
  ~ShellTool();
  ShellTool(const ShellTool&) = delete;
  ShellTool& operator=(const ShellTool&) = delete;

  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }
  // The tool running `script` (sh -c), standard streams on /dev/null and no
  // descriptor of the test's; the pid, or -1.
  pid_t Run(const std::string& script);

 private:
  std::string path_;
  bool ok_ = false;
  std::vector<pid_t> groups_;
};

}  // namespace testsupport
