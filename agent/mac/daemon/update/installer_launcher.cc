/*
 * Checks and starts the helper script that installs an update package as root, and later collects
 * its exit status. A launch resolves the script's path, checks the script and its tools, and only
 * then spawns the shell with arguments and an environment built here, not inherited. HelperRefusal
 * runs the same check without launching. After a launch the caller passes the pid to
 * ReapHelperIfExited until it returns true; until then an ended helper stays a zombie.
 */
#include "daemon/update/installer_launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "daemon/core/base/logger.h"
#include "shared/fs/root_only.h"

namespace vantorell::update {

namespace {

constexpr char kHelperName[] = "vantorell-update-helper";
constexpr char kHelperPath[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
// The tools the helper script runs from its own folder.
constexpr const char* kHelperTools[] = {"orvane-pkgutil", "orvane-pkgverify", "orvane-installer",
                                        "orvane-bundle-version"};

// A daemon at /opt/a/daemon gives /opt/a/vantorell-update-helper. Any failure gives an empty path,
// which CheckHelperScript refuses. readlink adds no terminating null, so the string is built from
// the returned length.
std::string BesideOwnExecutable() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return {};
  std::string exe(buf, static_cast<size_t>(n));
  size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash + 1) + kHelperName;
}

// Shared by HelperRefusal and LaunchInstallerHelper, so both judge the same file.
std::string HelperScript(const HelperLaunchOptions& options) {
  return options.script_path.empty() ? BesideOwnExecutable() : options.script_path;
}

}  // namespace

std::string HelperRefusal(const HelperLaunchOptions& options) { return CheckHelperScript(HelperScript(options)); }

std::string CheckHelperScript(const std::string& script) {
  // A relative path would depend on the daemon's working directory. The leading slash also ensures
  // that the rfind below finds one.
  if (script.empty() || script[0] != '/') return "helper script not found beside the daemon";
  // Whoever may write the script, a tool it runs, or any folder above them
  // may swap the file after this check, and the script runs them all as root.
  auto check = [](const char* what, const std::string& path) -> std::string {
    const fs::RootOnlyFinding found = fs::CheckRootOnly(path);
    if (found.ok()) return std::string();
    // A missing file gets its own text, so that it is not reported as one that others may change.
    if (found.problem == fs::RootOnlyFinding::Problem::cannot_inspect && found.error == ENOENT) {
      return std::string(what) + " " + path + " not found";
    }
    return std::string(what) + " " + path + " may be changed by others than root: " +
           fs::DescribeRootOnly(found, path);
  };
  std::string problem = check("helper script", script);
  if (!problem.empty()) return problem;
  // Keeps the trailing slash: /opt/a/helper gives /opt/a/, and a tool's name is appended directly.
  const std::string folder = script.substr(0, script.rfind('/') + 1);
  for (const char* tool : kHelperTools) {
    problem = check("update tool", folder + tool);
    if (!problem.empty()) return problem;
  }
  return std::string();
}

InstallerLaunchResult LaunchInstallerHelper(const std::string& package_path, const std::string& sha256,
                                            const std::string& version, const HelperLaunchOptions& options) {
  InstallerLaunchResult result;
  if (package_path.empty() || version.empty()) return result;
  const std::string script = HelperScript(options);
  // The helper runs as root: only a file that root alone could have written.
  result.error = CheckHelperScript(script);
  if (!result.error.empty()) {
    // Set only for a failed check; a spawn error below leaves it false, which lets the caller tell
    // the two apart.
    result.refused = true;
    return result;
  }

  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) {
    result.error = "posix_spawnattr_init";
    return result;
  }
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so without this the helper would inherit whatever
  // the daemon ignores.
  for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGPIPE, SIGCHLD, SIGUSR1, SIGUSR2}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // The mask and the defaults set above take effect only with their flags. The new session keeps
  // signals sent to the daemon's process group or terminal from reaching the helper.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  // Each value is an argument of its own and not part of a command string, so the shell does not
  // interpret spaces or quotes in it. The script sees the package as $1, the hash as $2 and the
  // version as $3.
  std::vector<std::string> args = {"/bin/sh", script, package_path, sha256, version};
  std::vector<char*> argv;
  // These pointers lead into the strings of `args`, which must stay unchanged until posix_spawn
  // returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = {kHelperPath};
  env.insert(env.end(), options.extra_environment.begin(), options.extra_environment.end());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, "/bin/sh", &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns its error code, so the text comes from `rc` and not from errno.
  if (rc != 0) {
    result.error = std::string("posix_spawn: ") + std::strerror(rc);
    return result;
  }
  result.launched = true;
  result.pid = pid;
  log_printf("installer_launcher: spawned helper pid=%ld (%s, minimal envp)\n", static_cast<long>(pid),
             script.c_str());
  return result;
}

bool ReapHelperIfExited(long pid, int* status) {
  if (status) *status = -1;
  // To waitpid, 0 or a negative pid means a group of children or any child, and could reap one
  // that belongs to other code. A value above INT_MAX would be changed by the cast.
  if (pid <= 0 || pid > INT_MAX) return true;
  int wstatus = 0;
  pid_t r;
  do {
    r = ::waitpid(static_cast<pid_t>(pid), &wstatus, WNOHANG);
  } while (r < 0 && errno == EINTR);
  // Typically ECHILD, when the process was already reaped or is not a child; `status` keeps its
  // -1.
  if (r < 0) return true;
  if (r == 0) return false;
  if (WIFEXITED(wstatus)) {
    if (status) *status = WEXITSTATUS(wstatus);
    return true;
  }
  if (WIFSIGNALED(wstatus)) {
    // The shell's own convention: a helper killed by signal 9 gives 137.
    if (status) *status = 128 + WTERMSIG(wstatus);
    return true;
  }
  return false;
}

std::vector<std::string> HelperEnvironmentFor(const std::string& package_keys_dir) {
  std::vector<std::string> env;
  // An empty VANTORELL_ROOT counts as unset.
  if (const char* root = std::getenv("VANTORELL_ROOT"); root && *root) env.push_back(std::string("VANTORELL_ROOT=") + root);
  if (!package_keys_dir.empty()) env.push_back("ORVANE_PACKAGE_KEYS_DIR=" + package_keys_dir);
  return env;
}

}  // namespace vantorell::update
