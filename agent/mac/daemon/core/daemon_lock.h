// Single-instance lock of the daemon and the folder helper it uses.
#pragma once

#include <string>

namespace vantorell {

// mkdir (0755) of every prefix ending before a "/" and of the whole path;
// failures (existing folders included) are ignored.
void mkdir_p(const std::string& path);

inline constexpr int kDaemonLockIsSymlink = -2;

// Opens (creating, close-on-exec, 0644, never through a symbolic link) and
// flocks the file exclusively without blocking. Returns the descriptor;
// kDaemonLockIsSymlink when the path is a symbolic link (live or dangling);
// -1 when the path is empty, the file cannot be opened, or another process
// holds the lock. The descriptor is meant to stay open for the life of the
// process.
int acquire_daemon_lock(const std::string& path);

}  // namespace vantorell
