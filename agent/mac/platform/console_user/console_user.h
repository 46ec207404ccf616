// Console-user stand-in: who is logged in at the machine's own screen.
//
// On the Mac this is the system-configuration console-user query. On Linux
// the default source is the owner of the active local (non-remote) login
// session as recorded by systemd-logind under /run/systemd/sessions. Tests
// inject their own source.
#pragma once

#include <sys/types.h>

#include <memory>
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
};

// Reads session files ("ACTIVE=1", "REMOTE=0", "UID=", "USER=") from a folder.
class LogindConsoleUserSource : public IConsoleUserSource {
 public:
  explicit LogindConsoleUserSource(std::string sessions_dir = "/run/systemd/sessions");
  std::optional<ConsoleUser> Current() override;

 private:
  std::string sessions_dir_;
};

// Process-wide source (logind by default); tests may replace it.
IConsoleUserSource& ProcessConsoleUserSource();
void SetProcessConsoleUserSource(std::shared_ptr<IConsoleUserSource> source);

}  // namespace vantorell::mac
