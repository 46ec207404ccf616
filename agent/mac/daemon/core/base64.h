// Strict decoding of padded standard base64. Spaces, CR and LF are skipped;
// anything else outside the alphabet, data after "=", and missing or surplus
// padding make the input invalid. `output` is cleared first and may hold a
// partial result on failure.
#pragma once

#include <string>

namespace base64 {

bool Decode(const std::string& input, std::string& output);

}  // namespace base64
