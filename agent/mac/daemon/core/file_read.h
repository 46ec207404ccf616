// Reads a whole file through a close-on-exec descriptor (the daemon starts
// helper processes from other threads; no descriptor may leak into them).
#pragma once

#include <string>

namespace vantorell {

// False when the file cannot be opened or read; `out` then holds nothing.
bool ReadWholeFile(const std::string& path, std::string& out);

}  // namespace vantorell
