// SHA-256 of `data` as 64 lower-case hex digits; empty on failure or for
// inputs of 4 GiB or more.
#pragma once

#include <string>

namespace vantorell {

std::string Sha256Hex(const std::string& data);

}  // namespace vantorell
