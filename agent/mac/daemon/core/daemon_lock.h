// Single-instance lock of the daemon.
#pragma once

#include <string>

namespace vantorell {

inline constexpr int kDaemonLockIsSymlink = -2;

// Creates the lock file's missing folders (0755; a failure shows up as a
// failed open), then opens (creating, close-on-exec, 0644, never through a
// symbolic link) and flocks the file exclusively without blocking. Returns
// the descriptor; kDaemonLockIsSymlink when the path is a symbolic link (live
// or dangling); -1 when the path is empty, the file cannot be opened, or
// another process holds the lock. The descriptor is meant to stay open for
// the life of the process.
int acquire_daemon_lock(const std::string& path);

}  // namespace vantorell
