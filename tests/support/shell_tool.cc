/*
 * Copies the shell to a path of its own, then forks one process per script, each leading a new
 * process group. Run records the leaders in groups_, and the destructor walks that list to end
 * whatever the scripts started.
 */
#include "tests/support/shell_tool.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace testsupport {

ShellTool::ShellTool(const std::string& folder, const std::string& name) : path_(folder + "/" + name) {
  std::error_code ec;
  ok_ = std::filesystem::copy_file("/bin/sh", path_, std::filesystem::copy_options::overwrite_existing, ec) &&
        ::chmod(path_.c_str(), 0755) == 0;
}

ShellTool::~ShellTool() {
  // The negated pid addresses the whole group; waitpid then reaps its leader, retrying when a
  // signal interrupts the wait.
  for (pid_t group : groups_) {
    ::kill(-group, SIGKILL);
    while (::waitpid(group, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

pid_t ShellTool::Run(const std::string& script) {
  if (!ok_) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    ::closefrom(3);
    const char* argv[] = {path_.c_str(), "-c", script.c_str(), nullptr};
    const char* envp[] = {"PATH=/usr/bin:/bin", nullptr};
    ::execve(path_.c_str(), const_cast<char* const*>(argv), const_cast<char* const*>(envp));
    ::_exit(127);
  }
  if (pid < 0) return -1;
  ::setpgid(pid, pid);  // both sides, so a kill of the group never misses it
  // Reached only after a successful fork: a stored -1 would make the destructor signal pid 1.
  groups_.push_back(pid);
  return pid;
}

}  // namespace testsupport
