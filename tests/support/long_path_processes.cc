/*
 * Copies /bin/sleep into a deep folder and starts the copy `count` times. Any failed step returns
 * early with started_ still false; children spawned by then are already in pids_, so the
 * destructor kills them too.
 */
#include "tests/support/long_path_processes.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>

#include "tests/support/child_process.h"

namespace testsupport {

std::string ControlCharacters(size_t n) { return std::string(n, '\x01'); }

std::string DeepFolder(const std::string& base, size_t length) {
  std::string path = base;
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return std::string();
  // Each turn adds 201 bytes, a slash and 200 characters. From a 20-byte base with length 3900 it
  // stops at 3839, as another turn would reach 4040.
  while (path.size() + 201 < length) {
    path += "/" + ControlCharacters(200);
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return std::string();
  }
  return path;
}

LongPathProcesses::LongPathProcesses(const std::string& base, const std::string& name, int count) : name_(name) {
  const std::string bin_dir = DeepFolder(base + "/bin", 3900);
  if (bin_dir.empty()) return;
  const std::string exe = bin_dir + "/" + name;
  {
    // This scope closes `out` before the spawn: Linux refuses to execute a file still open for
    // writing.
    std::ifstream in("/bin/sleep", std::ios::binary);
    std::ofstream out(exe, std::ios::binary);
    out << in.rdbuf();
  }
  if (::chmod(exe.c_str(), 0755) != 0) return;
  for (int i = 0; i < count; ++i) {
    const pid_t pid = SpawnChild({.args = {exe, "600"}, .env = std::nullopt, .close_inherited = true});
    if (pid <= 0) return;
    pids_.push_back(pid);
  }
  started_ = true;
}

LongPathProcesses::~LongPathProcesses() {
  for (pid_t pid : pids_) KillChild(pid);
}

std::string LongPathProcesses::StartEvent(pid_t pid) const {
  return R"({"type":"AUTH_EXEC","process":{"pid":)" + std::to_string(pid) + R"(},"args":[")" + name_ + R"("]})";
}

}  // namespace testsupport
