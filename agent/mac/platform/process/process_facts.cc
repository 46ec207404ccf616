/*
 * Turns the text files under a /proc tree into process records, argument lists and thread states,
 * and decides whether a pid belongs to the configured scope. A record begins with stat, which must
 * parse; status and the exe link then add ids and path, and whatever they cannot supply keeps its
 * default. The live table's snapshot sends each numeric directory name through that same reader,
 * filters by scope and sorts by pid. The list-backed table answers the same two calls from memory.
 * The scope root is settled once and shared by the parent walk and the snapshot.
 */
#include "process_facts.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace vantorell::mac {
namespace {

// Reads to end of file rather than trusting a size, since /proc files usually report 0. The limit
// is tested after each append, so the text may exceed it by up to one buffer and the call still
// succeeds: a size above the limit is how a caller learns there was more.
bool ReadSmallFile(const std::string& path, std::string& out, size_t limit = 1u << 20) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.clear();
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > limit) break;
  }
  ::close(fd);
  return true;
}

}  // namespace

uint32_t TaskCookieFromStartTime(uint64_t start_time_ticks) {
  const auto low = static_cast<uint32_t>(start_time_ticks & 0xFFFFFFFFu);
  // For example, 0x100000005 ticks give 5, while 0x100000000 has zero low bits and gives 1.
  return low == 0 ? 1u : low;
}

// `out` is written only after every check has passed, so a false return leaves it as it was.
bool ParseProcStat(const std::string& stat_text, ProcessFacts& out) {
  // "pid (comm) state ppid ..." — comm may contain anything, so split at the
  // last ')'.
  const size_t open = stat_text.find('(');
  const size_t close = stat_text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  char* end = nullptr;
  const long pid = std::strtol(stat_text.c_str(), &end, 10);
  if (end == stat_text.c_str() || pid <= 0) return false;
  // What follows the last ')' starts at field 3, so field N lands in fields[N - 3]: 22 becomes 19
  // and 4 becomes 1.
  std::istringstream rest(stat_text.substr(close + 1));
  std::string field;
  std::vector<std::string> fields;  // fields[0] is field 3 (state)
  while (rest >> field) fields.push_back(field);
  // Field 22 (starttime) is fields[19]; field 4 (ppid) is fields[1].
  if (fields.size() < 20) return false;
  // Cleared once for both conversions below: strtol and strtoull set errno on overflow but never
  // reset it to 0.
  errno = 0;
  const long ppid = std::strtol(fields[1].c_str(), &end, 10);
  if (*end != '\0' || errno != 0) return false;
  const unsigned long long start = std::strtoull(fields[19].c_str(), &end, 10);
  if (*end != '\0' || errno != 0) return false;
  out.pid = static_cast<int32_t>(pid);
  out.ppid = static_cast<int32_t>(ppid);
  // From the first '(' to the last ')': "7 (a) b) S 1 ..." gives "a) b".
  out.comm = stat_text.substr(open + 1, close - open - 1);
  out.start_time_ticks = start;
  out.task_cookie = TaskCookieFromStartTime(start);
  return true;
}

namespace {

// The state letter of a stat text (field 3), 0 when it does not read.
char StatState(const std::string& stat) {
  const size_t close = stat.rfind(')');
  // One space separates ')' from the state, hence the + 2: in "7 (x) S" the ')' is at 4 and the
  // letter at 6.
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// Z is a zombie not yet reaped; X and x both mean dead, the letter depending on the kernel.
bool Ended(char state) { return state == 'Z' || state == 'X' || state == 'x'; }

}  // namespace

// Stops at the first thread that qualifies, in directory order, so callers must not expect a
// particular one when several run.
int32_t RunningThread(int32_t pid, int32_t ended, const std::string& proc_root) {
  const std::string task = proc_root + "/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(task.c_str());
  if (dir == nullptr) return 0;
  int32_t running = 0;
  while (running == 0) {
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    char* end = nullptr;
    const long tid = std::strtol(entry->d_name, &end, 10);
    // Also skips "." and "..", which hold no digits.
    if (end == entry->d_name || *end != '\0' || tid <= 0 || (ended != 0 && tid == ended)) continue;
    std::string stat;
    if (!ReadSmallFile(task + "/" + entry->d_name + "/stat", stat, 4096)) continue;  // ended meanwhile
    const char state = StatState(stat);
    if (state != 0 && !Ended(state)) running = static_cast<int32_t>(tid);
  }
  ::closedir(dir);
  return running;
}

bool ThreadsRun(int32_t pid, int32_t ended, const std::string& proc_root) {
  return RunningThread(pid, ended, proc_root) != 0;
}

std::optional<ProcessFacts> ReadProcessFacts(int32_t pid, const std::string& proc_root) {
  if (pid <= 0) return std::nullopt;
  const std::string dir = proc_root + "/" + std::to_string(pid);
  std::string text;
  ProcessFacts facts;
  if (!ReadSmallFile(dir + "/stat", text) || !ParseProcStat(text, facts)) return std::nullopt;
  // The pid and start time are the process's own, read from its first
  // thread. Once that thread has ended (main called pthread_exit) while
  // others run on, it no longer shows the program or the current ids: they
  // are read from a thread that still runs.
  std::string identity = dir;
  if (Ended(StatState(text))) {
    // The first thread's id equals the pid, so passing pid as `ended` leaves it out. If no other
    // thread runs, the identity stays the process's own directory.
    if (const int32_t tid = RunningThread(pid, pid, proc_root); tid != 0) {
      identity = dir + "/task/" + std::to_string(tid);
    }
  }
  if (ReadSmallFile(identity + "/status", text)) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      // The line lists real, effective, saved and filesystem ids in that order; the first two are
      // kept.
      if (line.rfind("Uid:", 0) == 0) {
        std::istringstream ids(line.substr(4));
        unsigned long real = 0, eff = 0;
        ids >> real >> eff;
        facts.uid = static_cast<uint32_t>(real);
        facts.euid = static_cast<uint32_t>(eff);
      } else if (line.rfind("Gid:", 0) == 0) {
        std::istringstream ids(line.substr(4));
        unsigned long real = 0;
        ids >> real;
        facts.gid = static_cast<uint32_t>(real);
      }
    }
  }
  char buf[4096];
  const std::string exe = identity + "/exe";
  // readlink adds no terminator, so the path is built from the returned length. On failure
  // exe_path stays empty.
  const ssize_t n = ::readlink(exe.c_str(), buf, sizeof buf - 1);
  if (n > 0) {
    std::string path(buf, static_cast<size_t>(n));
    // The kernel marks an unlinked executable; the path it names is gone.
    static const std::string kDeleted = " (deleted)";
    if (path.size() > kDeleted.size() &&
        path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
      path.resize(path.size() - kDeleted.size());
    }
    facts.exe_path = std::move(path);
  }
  return facts;
}

bool ReadProcessArgs(int32_t pid, std::vector<std::string>& args, bool& truncated, size_t max_bytes,
                     const std::string& proc_root) {
  args.clear();
  truncated = false;
  if (pid <= 0) return false;
  std::string text;
  if (!ReadSmallFile(proc_root + "/" + std::to_string(pid) + "/cmdline", text, max_bytes)) return false;
  // Exactly max_bytes of text counts as complete; only a longer text is cut and flagged.
  if (text.size() > max_bytes) {
    text.resize(max_bytes);
    truncated = true;
  }
  // NUL-separated strings, the last one NUL-terminated unless cut.
  size_t start = 0;
  // "a\0\0b\0" gives "a", "" and "b": empty arguments are kept, and the final NUL adds no extra
  // entry. An empty file gives an empty list and still succeeds.
  while (start < text.size()) {
    size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    args.emplace_back(text, start, end - start);
    start = end + 1;
  }
  return true;
}

int32_t ProcessScopeRoot() {
  // A function-local static is initialised once, even with concurrent callers, so later changes to
  // the environment have no effect.
  static const int32_t root = [] {
    const char* text = std::getenv("VANTORELL_PROCESS_SCOPE");
    if (text == nullptr || *text == '\0') return int32_t{0};
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    // Trailing characters or a value out of range, such as "12x" or "-5", count as no scope at
    // all.
    return *end == '\0' && pid > 0 && pid <= INT32_MAX ? static_cast<int32_t>(pid) : int32_t{0};
  }();
  return root;
}

namespace {

// Far past any chain of parents a machine has.
constexpr int kMaxChain = 4096;

}  // namespace

bool OutsideProcessScope(int32_t pid, const std::string& proc_root) {
  const int32_t root = ProcessScopeRoot();
  if (root == 0) return false;
  for (int step = 0; step < kMaxChain; ++step) {
    if (pid == root) return false;
    // The top of the tree was reached without meeting the root. The root test comes first so that
    // a scope rooted at pid 1 still matches.
    if (pid <= 1) return true;
    const std::optional<ProcessFacts> facts = ReadProcessFacts(pid, proc_root);
    // A parent that cannot be read, or a process listed as its own parent, proves nothing, so the
    // answer is not "outside".
    if (!facts || facts->ppid == pid) return false;
    pid = facts->ppid;
  }
  return false;
}

std::vector<ProcessFacts> LinuxProcessTable::Snapshot() const {
  std::vector<ProcessFacts> out;
  DIR* d = ::opendir(proc_root_.c_str());
  if (!d) return out;
  while (const dirent* e = ::readdir(d)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (*end != '\0' || pid <= 0) continue;
    // A process that ended between the listing and this read yields nothing and is left out.
    if (auto f = ReadProcessFacts(static_cast<int32_t>(pid), proc_root_)) out.push_back(std::move(*f));
  }
  ::closedir(d);
  if (const int32_t root = ProcessScopeRoot(); root != 0) {
    // Parents are resolved from the records just taken, without reading /proc again, and the map
    // stays intact while `out` is being erased from.
    std::unordered_map<int32_t, int32_t> parent;
    for (const auto& f : out) parent[f.pid] = f.ppid;
    std::erase_if(out, [&](const ProcessFacts& f) {
      int32_t pid = f.pid;
      for (int step = 0; step < kMaxChain && pid > 0; ++step) {
        if (pid == root) return false;
        const auto it = parent.find(pid);
        // Unlike OutsideProcessScope, a broken chain drops the process here. With root 50, a
        // process 70 whose parents run 60, 50 is kept; 80 with parent 1 goes to 1, then 0, and is
        // dropped.
        if (it == parent.end() || it->second == pid) return true;
        pid = it->second;
      }
      return true;
    });
  }
  std::sort(out.begin(), out.end(), [](const ProcessFacts& a, const ProcessFacts& b) { return a.pid < b.pid; });
  return out;
}

std::optional<ProcessFacts> LinuxProcessTable::Lookup(int32_t pid) const {
  return ReadProcessFacts(pid, proc_root_);
}

std::vector<ProcessFacts> ListedProcessTable::Snapshot() const {
  std::vector<ProcessFacts> out;
  out.reserve(table_.size());
  for (const auto& [pid, f] : table_) out.push_back(f);
  // The map has no defined order; sorting gives the same pid order as the live table.
  std::sort(out.begin(), out.end(), [](const ProcessFacts& a, const ProcessFacts& b) { return a.pid < b.pid; });
  return out;
}

std::optional<ProcessFacts> ListedProcessTable::Lookup(int32_t pid) const {
  const auto it = table_.find(pid);
  if (it == table_.end()) return std::nullopt;
  return it->second;
}

}  // namespace vantorell::mac
