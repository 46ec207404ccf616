// Who may save the filter configuration: the installed application, run by
// the console user. The check reads the peer's credentials from the socket
// and its executable from /proc, and asks that the installed executable be
// root's and writable by root only, so no user can put their own code there.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace vantorell::mac {

// "/Applications/Orvane.app/Contents/MacOS/VantorellMenu" under VANTORELL_ROOT.
std::string DefaultInstalledMenuExecutable();

// Empty when the peer (`pid`, `uid` from SO_PEERCRED) runs the executable at
// `installed_executable` as `console_uid`; otherwise why it is refused.
std::string SavePeerRefusal(pid_t pid, uid_t uid, const std::string& installed_executable,
                            std::optional<uid_t> console_uid);

}  // namespace vantorell::mac
