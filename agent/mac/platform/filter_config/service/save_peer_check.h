// Who may save the filter configuration: the installed application, run by
// the console user. The check reads the peer's credentials from the socket
// and its executable from /proc, and asks that the installed executable be
// a regular file (no link) of root's, writable by root only, below folders
// that are all root's and writable by no one else, so no user can put their
// own code there; and that the peer runs that very file.
#pragma once

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

namespace vantorell::mac {

// "/Applications/Orvane.app/Contents/MacOS/VantorellMenu" under VANTORELL_ROOT.
std::string DefaultInstalledMenuExecutable();

// Empty when `installed_executable` is a regular file, not a link, owned
// by root and writable by root only, and every folder above it is root's
// and writable by root only (or sticky, as /tmp, where only root may replace
// root's entries); otherwise why not. `file` (when given) receives its stat.
std::string InstalledExecutableRefusal(const std::string& installed_executable, struct stat* file = nullptr);

// The program a process runs (its executable's device and inode) and when
// the process started (clock ticks after boot): taken when a peer
// connects, it tells whether the pid later runs another program (an exec)
// or is another process.
struct PeerImage {
  dev_t dev = 0;
  ino_t ino = 0;
  unsigned long long start = 0;
  bool operator==(const PeerImage&) const = default;
};
// Empty when the process is gone or cannot be inspected.
std::optional<PeerImage> ReadPeerImage(pid_t pid);

// Empty when the peer (`pid`, `uid` from SO_PEERCRED) runs the executable at
// `installed_executable` as `console_uid`; otherwise why it is refused.
// With `at_connect` (the peer's image taken when it connected), the peer
// must have run that executable already then and be the same process now:
// a process that connected and then exec'd the application (a child it
// forked sending the request) is refused.
std::string SavePeerRefusal(pid_t pid, uid_t uid, const std::string& installed_executable,
                            std::optional<uid_t> console_uid,
                            const std::optional<PeerImage>* at_connect = nullptr);

// Who wrote the bytes of a request. The peer's credentials (SO_PEERCRED)
// name the process that connected; whoever shares the connection (a child
// it forked) may write on it too. With SO_PASSCRED the kernel attaches the
// writer's pid to every message, and never joins the bytes of two writers
// in one read, so each read below tells who wrote all it returns.

// Turns SO_PASSCRED on for `fd`; on a listening socket, the connections it
// accepts inherit it (so even bytes sent before the accept carry their
// writer). False (errno set) when the socket refuses.
bool PassSenderCredentials(int fd);

// recv() that also gives the pid of the process that wrote the bytes it
// returned: 0 when they came with no credentials (SO_PASSCRED was off).
ssize_t RecvWithSender(int fd, void* buf, size_t len, int flags, pid_t* sender);

// Empty when every read of a request came from `connected` (`stranger`
// empty); otherwise why the request is refused.
std::string SenderRefusal(pid_t connected, const std::optional<pid_t>& stranger);

}  // namespace vantorell::mac
