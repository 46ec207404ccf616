// Child processes for tests: run a program to its end with captured output,
// or spawn one (a daemon, a fixture service) and wait for or stop it within a
// bound.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct RunResult {
  int exit_code = -1;   // -1 when killed by a signal
  int term_signal = 0;  // the signal that ended it, else 0
  std::string out;
  std::string err;
};

// Runs `path` with `args` (argv[0] = path), the extra environment entries
// ("NAME=value") and `stdin_text` on standard input, in a session of its own.
RunResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                     const std::vector<std::string>& env = {}, const std::string& stdin_text = std::string());

struct SpawnSpec {
  std::vector<std::string> args;                 // args[0] is the program's path
  std::optional<std::vector<std::string>> env;   // nullopt: this process's environment
  std::string stderr_path = "/dev/null";         // created or truncated; stdout goes to /dev/null
  bool close_inherited = false;                  // close every descriptor above 2 in the child
};

// The child's pid, or -1 when it could not be started.
pid_t SpawnChild(const SpawnSpec& spec);

// Waits up to `limit` for `pid` to end: its exit code, or 128 + the signal
// that ended it; nullopt when it is still running.
std::optional<int> WaitChildExit(pid_t pid, std::chrono::milliseconds limit);

// SIGTERM, then SIGKILL when it has not ended within `limit`; always reaped.
void StopChild(pid_t pid, std::chrono::milliseconds limit);

// SIGKILL and reap.
void KillChild(pid_t pid);

// Calls `done` every `step` until it returns true (then true) or `limit`
// passes (then false).
bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
               std::chrono::milliseconds step = std::chrono::milliseconds(5));

}  // namespace testsupport
