// Reads back a file this process wrote for itself: only a regular file of
// its own user that no one else may write, reached without a link, is
// believed.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

namespace vantorell::fs {

// False with `error` in words when the file is missing (`missing` set), is a
// link or not a regular file, belongs to another user, is writable by group
// or others, cannot be read, or holds more than `max_bytes`; `text` then
// holds nothing.
bool ReadOwnFile(const std::string& path, size_t max_bytes, std::string& text, std::string& error, bool& missing);

// Why a file with this lstat/fstat is not one this process's user alone may
// change ("owned by uid 501, not by this daemon's user", "writable by others
// (mode 0666)"); empty when it is.
std::string NotOwnFileWhy(const struct stat& st);

}  // namespace vantorell::fs
