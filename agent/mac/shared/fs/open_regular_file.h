// Opens a file that must be a regular one. The open never waits: a FIFO,
// socket or device planted at the name cannot hold the caller until someone
// comes to the other end, and anything that is not a regular file is
// refused after the open, on the very file opened.
#pragma once

#include <sys/types.h>

#include <string>

namespace vantorell::fs {

// "a FIFO", "a symbolic link", "a folder", "a socket", "a device" or
// "a regular file", for messages that say what was found at a name.
const char* FileTypeName(mode_t mode);

// `flags` as for open(2); O_NONBLOCK, O_NOCTTY and O_CLOEXEC are added (the
// descriptor is left non-blocking, which a regular file ignores). The
// descriptor, or -1 with errno set: EINVAL, EISDIR or ELOOP (with
// O_NOFOLLOW) when the name holds something else than a regular file. When
// given, `why` then says in words what went wrong ("is a FIFO, not a regular
// file", or the system's text of errno).
int OpenRegularFile(const std::string& path, int flags, mode_t mode = 0, std::string* why = nullptr);

}  // namespace vantorell::fs
