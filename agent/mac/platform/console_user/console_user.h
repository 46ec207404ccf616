// Console-user stand-in: who is logged in at the machine's own screen.
//
// On the Mac this is the system-configuration console-user query. On Linux
// the default source is the owner of the active local (non-remote) login
// session as recorded by systemd-logind under /run/systemd/sessions. Tests
// inject their own source.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vantorell::mac {

struct ConsoleUser {
  std::string name;
  uid_t uid = 0;
};

class IConsoleUserSource {
 public:
  virtual ~IConsoleUserSource() = default;
  // Empty when nobody is logged in at the console.
  virtual std::optional<ConsoleUser> Current() = 0;
  // Who is at the console by one bounded look, for a caller that cannot
  // wait on a search: where the last Current found the console user, read
  // again. Empty when nobody is there now (or nobody was found last). A
  // source whose Current is one bounded query answers with it.
  virtual std::optional<ConsoleUser> Recheck() { return Current(); }
};

// Reads session files ("ACTIVE=1", "REMOTE=0", "UID=", "USER=") from a folder.
class LogindConsoleUserSource : public IConsoleUserSource {
 public:
  explicit LogindConsoleUserSource(std::string sessions_dir = "/run/systemd/sessions");
  std::optional<ConsoleUser> Current() override;
  // The one session file the last Current found the console user in: its
  // first 4 KiB, no folder read.
  std::optional<ConsoleUser> Recheck() override;

 private:
  std::string sessions_dir_;
  std::mutex last_mutex_;
  std::string last_session_;  // guarded by last_mutex_; empty: none found
};

// Process-wide source (logind by default); tests may replace it.
IConsoleUserSource& ProcessConsoleUserSource();
void SetProcessConsoleUserSource(std::shared_ptr<IConsoleUserSource> source);

}  // namespace vantorell::mac
