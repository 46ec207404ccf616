#include "platform/console_user/console_user.h"

#include "platform/fsroot/root_path.h"

#include <dirent.h>

#include <cstdlib>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

namespace vantorell::mac {

LogindConsoleUserSource::LogindConsoleUserSource(std::string sessions_dir)
    : sessions_dir_(std::move(sessions_dir)) {}

std::optional<ConsoleUser> LogindConsoleUserSource::Current() {
  DIR* dir = ::opendir(sessions_dir_.c_str());  // glibc opens it close-on-exec
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name.empty() || name[0] == '.' || name.find(".ref") != std::string::npos) continue;
    names.push_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : names) {
    FILE* f = std::fopen((sessions_dir_ + "/" + name).c_str(), "re");  // close-on-exec
    if (!f) continue;
    std::map<std::string, std::string> fields;
    char raw[1024];
    while (std::fgets(raw, sizeof(raw), f)) {
      std::string line = raw;
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      size_t eq = line.find('=');
      if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    std::fclose(f);
    if (fields["ACTIVE"] != "1" || fields["REMOTE"] == "1") continue;
    if (fields["CLASS"] != "" && fields["CLASS"] != "user") continue;
    if (fields["UID"].empty() || fields["USER"].empty()) continue;
    ConsoleUser user;
    user.name = fields["USER"];
    user.uid = static_cast<uid_t>(std::strtoul(fields["UID"].c_str(), nullptr, 10));
    return user;
  }
  return std::nullopt;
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

void SetProcessConsoleUserSource(std::shared_ptr<IConsoleUserSource> source) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Keep replaced sources alive: a caller may still hold a reference.
  static std::vector<std::shared_ptr<IConsoleUserSource>> retired;
  if (g_source) retired.push_back(g_source);
  g_source = std::move(source);
}

}  // namespace vantorell::mac
