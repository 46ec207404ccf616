/*
 * Finds the console user by scanning a folder of KEY=value session files for the first one that
 * describes an active, local user session. Current does the full scan and remembers the matching
 * file name; Recheck rereads just that file, so it depends on an earlier Current. The process-wide
 * source is created on first use and can be swapped, with g_mutex guarding the pointer.
 */
#include "platform/console_user/console_user.h"

#include "platform/fsroot/root_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

namespace vantorell::mac {

namespace {

// The local, active user session a session file describes; nothing for any
// other. Reads at most 4 KiB: a session file is a few hundred bytes.
std::optional<ConsoleUser> ReadConsoleSession(const std::string& path) {
  // O_NONBLOCK keeps open from waiting for a writer if the path is a FIFO.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  char raw[4096];
  ssize_t got = -1;
  do {
    got = ::read(fd, raw, sizeof(raw));
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  if (got <= 0) return std::nullopt;
  // A later line with the same key replaces an earlier one, lines without '=' are ignored, and the
  // split is at the first '=', so a value may itself contain '='.
  std::map<std::string, std::string, std::less<>> fields;
  std::string_view text(raw, static_cast<size_t>(got));
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t eq = line.find('=');
    if (eq != std::string_view::npos) fields[std::string(line.substr(0, eq))] = std::string(line.substr(eq + 1));
  }
  // Indexing a missing key yields an empty string. A file without ACTIVE is therefore rejected,
  // while one without REMOTE counts as local and one without CLASS as a user session.
  if (fields["ACTIVE"] != "1" || fields["REMOTE"] == "1") return std::nullopt;
  if (fields["CLASS"] != "" && fields["CLASS"] != "user") return std::nullopt;
  if (fields["UID"].empty() || fields["USER"].empty()) return std::nullopt;
  ConsoleUser user;
  user.name = fields["USER"];
  user.uid = static_cast<uid_t>(std::strtoul(fields["UID"].c_str(), nullptr, 10));
  return user;
}

}  // namespace

LogindConsoleUserSource::LogindConsoleUserSource(std::string sessions_dir)
    : sessions_dir_(std::move(sessions_dir)) {}

std::optional<ConsoleUser> LogindConsoleUserSource::Current() {
  std::string found;
  std::optional<ConsoleUser> user;
  if (DIR* dir = ::opendir(sessions_dir_.c_str())) {  // glibc opens it close-on-exec
    // Names are collected and the folder closed before any session file is opened. If several
    // sessions qualify, the first in readdir order wins, and that order is unspecified.
    std::vector<std::string> names;
    while (struct dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name.empty() || name[0] == '.' || name.find(".ref") != std::string::npos) continue;
      names.push_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : names) {
      user = ReadConsoleSession(sessions_dir_ + "/" + name);
      if (user) {
        found = name;
        break;
      }
    }
  }
  // The lock covers only the remembered name, not the file reads. An empty result is stored too,
  // so Recheck does not return to a session that the latest scan no longer found.
  std::lock_guard<std::mutex> lock(last_mutex_);
  last_session_ = found;
  return user;
}

std::optional<ConsoleUser> LogindConsoleUserSource::Recheck() {
  std::string session;
  {
    // The name is copied out so that the file read happens without the lock. Recheck never changes
    // last_session_; a user who appears in another session is seen only after the next Current.
    std::lock_guard<std::mutex> lock(last_mutex_);
    session = last_session_;
  }
  if (session.empty()) return std::nullopt;
  return ReadConsoleSession(sessions_dir_ + "/" + session);
}

namespace {
std::mutex g_mutex;
std::shared_ptr<IConsoleUserSource> g_source;
}  // namespace

IConsoleUserSource& ProcessConsoleUserSource() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Under VANTORELL_ROOT like every built-in path, so a test root can seat a
  // console user of its own.
  if (!g_source) g_source = std::make_shared<LogindConsoleUserSource>(ResolveBuiltinPath("/run/systemd/sessions"));
  return *g_source;
}

// Passing null is allowed: the next ProcessConsoleUserSource call then builds the default source
// again. References handed out earlier stay valid because replaced sources go into a list that is
// never emptied while the process runs.
void SetProcessConsoleUserSource(std::shared_ptr<IConsoleUserSource> source) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Keep replaced sources alive: a caller may still hold a reference.
  static std::vector<std::shared_ptr<IConsoleUserSource>> retired;
  if (g_source) retired.push_back(g_source);
  g_source = std::move(source);
}

}  // namespace vantorell::mac
