// Creates a chain of folders, as "mkdir -p" does.
#pragma once

#include <sys/types.h>

#include <string>

namespace vantorell::fs {

// Creates each missing folder of `path`, ancestors first, the last component
// included, with `mode` (less the umask). An entry that already exists counts
// as done whatever it is: callers that need a folder there check for one.
// Stops at the first other failure: false with errno set and, when given,
// `failed_folder` naming the folder that could not be made. An empty path
// fails with ENOENT.
bool MakeDirectories(const std::string& path, mode_t mode, std::string* failed_folder = nullptr);

}  // namespace vantorell::fs
