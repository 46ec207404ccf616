// Process identity and facts, standing in for libproc and audit tokens.
//
// A process is identified across pid reuse by (pid, task cookie). On Linux
// the task cookie (the audit token's pid version on macOS) is the low 32
// bits of the process start time (field 22 of /proc/PID/stat), never 0:
// the daemon, the Endpoint Security stand-in and the network filter all use
// this one definition so their identities agree.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vantorell::mac {

struct ProcessFacts {
  int32_t pid = 0;
  int32_t ppid = 0;
  uint32_t uid = 0;   // real uid
  uint32_t euid = 0;  // effective uid
  uint32_t gid = 0;
  uint32_t task_cookie = 0;
  uint64_t start_time_ticks = 0;  // clock ticks since boot
  std::string exe_path;           // empty when unreadable (kernel threads, gone)
  std::string comm;               // the kernel's short command name (stat field 2)
};

// The task cookie for a start time: its low 32 bits, 1 in place of 0.
uint32_t TaskCookieFromStartTime(uint64_t start_time_ticks);

// Parses the text of /proc/PID/stat; false when malformed. Fills pid, ppid,
// comm, start_time_ticks and task_cookie. The command name may hold spaces and ')'.
bool ParseProcStat(const std::string& stat_text, ProcessFacts& out);

// Reads one process from /proc (or from `proc_root`, for tests). A process
// whose first thread ended while others run on is read as it runs: its
// executable and ids from a thread that still runs.
std::optional<ProcessFacts> ReadProcessFacts(int32_t pid, const std::string& proc_root = "/proc");

// Whether a thread of process `pid` still runs (listed under /proc/PID/task
// and neither a zombie nor dead), the thread `ended` left out (0: none).
// Linux reports the end of a thread group's leader like any thread's: a
// process whose first thread ended (pthread_exit in main) runs on in its
// other threads, and one whose other thread ran a program has that thread
// under the leader's id. False when the process is gone or its threads
// cannot be listed.
bool ThreadsRun(int32_t pid, int32_t ended, const std::string& proc_root = "/proc");
// The id of such a thread (0: none runs, or they cannot be listed).
int32_t RunningThread(int32_t pid, int32_t ended, const std::string& proc_root = "/proc");

// The argument strings of a process (/proc/PID/cmdline), at most
// `max_bytes` of them read; false when the process is gone or unreadable.
// `truncated` tells that the list was cut at the limit.
bool ReadProcessArgs(int32_t pid, std::vector<std::string>& args, bool& truncated, size_t max_bytes = 65536,
                     const std::string& proc_root = "/proc");

// The Linux stand-in's view of the machine's processes may be confined to
// one process and what descends from it: VANTORELL_PROCESS_SCOPE=<pid> in
// the environment (tests give the real daemon their own pid, so that a
// process elsewhere on the machine, named like an AI tool, never changes
// what it watches). The scope's root, read once; 0 when none is set (the
// whole machine).
int32_t ProcessScopeRoot();
// True only when `pid` is known to lie outside the scope: its chain of
// parents, read from `proc_root`, ends without passing the scope's root.
// False without a scope, and when the chain cannot be read to its end.
bool OutsideProcessScope(int32_t pid, const std::string& proc_root = "/proc");

// The live process table.
class IProcessTable {
 public:
  virtual ~IProcessTable() = default;
  virtual std::vector<ProcessFacts> Snapshot() const = 0;
  virtual std::optional<ProcessFacts> Lookup(int32_t pid) const = 0;
};

// Within the process scope, when one is set: Snapshot lists only the
// scope's processes; Lookup of a pid asked about by name reads any.
class LinuxProcessTable final : public IProcessTable {
 public:
  explicit LinuxProcessTable(std::string proc_root = "/proc") : proc_root_(std::move(proc_root)) {}
  std::vector<ProcessFacts> Snapshot() const override;
  std::optional<ProcessFacts> Lookup(int32_t pid) const override;

 private:
  std::string proc_root_;
};

// A table given as a list rather than read from the system: what the
// filter's process-table file describes (OrvaneNetFilter --process-table), and
// what tests fill by hand.
class ListedProcessTable final : public IProcessTable {
 public:
  void Add(ProcessFacts facts) { table_[facts.pid] = std::move(facts); }
  void Remove(int32_t pid) { table_.erase(pid); }
  void Clear() { table_.clear(); }
  std::vector<ProcessFacts> Snapshot() const override;
  std::optional<ProcessFacts> Lookup(int32_t pid) const override;

 private:
  std::unordered_map<int32_t, ProcessFacts> table_;
};

}  // namespace vantorell::mac
