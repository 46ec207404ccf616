// Reads a whole file through a close-on-exec descriptor (processes that start
// helpers from other threads must leak no descriptor into them).
#pragma once

#include <cstddef>
#include <limits>
#include <string>

namespace vantorell::fs {

// False when the file cannot be opened or read, is not a regular file (a
// FIFO at the name fails at once, errno EINVAL; see OpenRegularFile), or
// holds more than `max_bytes`; `out` then holds nothing.
// When given, `why` says in words what went wrong.
bool ReadWholeFile(const std::string& path, std::string& out,
                   size_t max_bytes = std::numeric_limits<size_t>::max(), std::string* why = nullptr);

}  // namespace vantorell::fs
