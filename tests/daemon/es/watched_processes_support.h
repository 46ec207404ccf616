// What the tests of the real daemon following the machine's processes
// share: the policy they run under, waiting for a process to be watched,
// and the daemon's verdicts on a watched process.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/real_daemon.h"

namespace watchtest {

using namespace std::chrono_literals;

inline std::string Agent(const std::string& name) {
  return R"({"name":")" + name + R"(","display_name":")" + name + R"(","enabled":true,"block":false})";
}

// The tools the policy lists, with a deny for a force push and for a folder
// of keys.
inline std::string Policy(const std::string& agents) {
  return R"({"version":1,"default_action":"log",)"
         R"("process_rules":[{"id":"no-force","app":"git","argv_pattern":"push --force","action":"deny"}],)"
         R"("file_rules":[{"id":"keys","path":"/vt-keys/**","operation":"any","action":"deny"}],)"
         R"("network_rules":[],"agents":[)" + agents + "]}";
}

// Starts the daemon, which follows the machine's processes by default; false
// when this machine cannot give them (not root, no connector).
inline bool StartFollowingProcesses(testsupport::RealDaemon& daemon) {
  EXPECT_TRUE(daemon.Start()) << daemon.log();
  EXPECT_TRUE(daemon.WaitForLog("esf_manager: startup es_clear_cache issued (poison flush)")) << daemon.log();
  return daemon.LogText().find("es simulator without the machine's process events") == std::string::npos;
}

inline std::set<uint32_t> WatchedPids(const testsupport::RealDaemon& daemon) {
  std::set<uint32_t> pids;
  rapidjson::Document d;
  d.Parse(daemon.Request(R"({"cmd":"get_watch_applist"})").c_str());
  if (!d.IsObject() || !d.HasMember("entries")) return pids;
  for (const auto& e : d["entries"].GetArray()) pids.insert(e["pid"].GetUint());
  return pids;
}

inline bool WaitWatched(const testsupport::RealDaemon& daemon, const std::vector<pid_t>& pids, bool watched = true) {
  return testsupport::PollUntil(
      [&] {
        const std::set<uint32_t> now = WatchedPids(daemon);
        for (pid_t pid : pids) {
          if ((now.count(static_cast<uint32_t>(pid)) != 0) != watched) return false;
        }
        return true;
      },
      20s, 20ms);
}

// What the daemon answers for `pid` opening a key and force-pushing.
struct Verdicts {
  std::string open, exec;
};
inline Verdicts Ask(const testsupport::RealDaemon& daemon, pid_t pid) {
  const std::string process = R"({"pid":)" + std::to_string(pid) + "}";
  return {daemon.Inject(R"({"type":"AUTH_OPEN","fflag":1,"process":)" + process + R"(,"file":"/vt-keys/id"})"),
          daemon.Inject(R"({"type":"AUTH_EXEC","process":)" + process + R"(,"target":{"pid":)" + std::to_string(pid) +
                        R"(,"exe":"/usr/bin/git"},"args":["git","push","--force"]})")};
}
inline constexpr char kOpenDenied[] = R"({"answer":"flags","flags":0,"cache":false,"from_cache":false})";
inline constexpr char kExecDenied[] = R"({"answer":"auth","result":"deny","cache":false,"from_cache":false})";

// Opens the fifo `path` for writing and closes it: a `read x < path` in a
// tool's script goes on.
inline bool Release(const std::string& path) {
  int writer = -1;
  if (!testsupport::PollUntil([&] { return (writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }, 10s)) {
    return false;
  }
  ::close(writer);
  return true;
}

inline pid_t PidFrom(const std::string& file) {
  pid_t pid = 0;
  testsupport::PollUntil([&] { return (pid = std::atoi(testsupport::ReadFileText(file).c_str())) > 0; }, 10s);
  return pid;
}

inline std::optional<std::string> StatusKey(const testsupport::RealDaemon& daemon, const char* key) {
  rapidjson::Document d;
  d.Parse(daemon.Request(R"({"cmd":"status"})").c_str());
  if (!d.IsObject() || !d.HasMember(key) || !d[key].IsString()) return std::nullopt;
  return std::string(d[key].GetString());
}

}  // namespace watchtest
