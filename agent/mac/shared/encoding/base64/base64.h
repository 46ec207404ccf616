// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks).
#pragma once

#include <string>
#include <string_view>

namespace vantorell::base64 {

// The padded text of `bytes`, without line breaks.
std::string Encode(std::string_view bytes);

// Strict decoding of padded text. Spaces, CR and LF are skipped; anything
// else outside the alphabet, data after "=", and missing or surplus padding
// make the input invalid. `output` is cleared first and may hold a partial
// result on failure.
bool Decode(std::string_view input, std::string& output);

}  // namespace vantorell::base64
