// Replaces the file at `path` with `contents` all at once: write "<path>.tmp"
// (no symlink following, mode 0600), fsync, rename over the path, fsync the
// folder. True when the path now holds exactly `contents`; on failure the
// target is untouched and no temporary file is left behind.
#pragma once

#include <string>

namespace vantorell {

bool AtomicWrite(const std::string& path, const std::string& contents);

}  // namespace vantorell
