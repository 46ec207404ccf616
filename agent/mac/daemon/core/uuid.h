// Random (version 4) UUID text: 36 lower-case characters and a NUL, read
// from /dev/urandom. Needs a buffer of at least 37 bytes; leaves an empty
// text on failure.
#pragma once

#include <cstddef>
#include <string>

namespace vantorell {

bool GenerateUUID(char* buffer, size_t size);
// Convenience: the UUID text, or empty on failure.
std::string GenerateUUIDString();

}  // namespace vantorell
