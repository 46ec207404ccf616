// Redaction of secret-looking parts of argument chains and settings values
// before they leave the Mac. Pure functions; safe on any thread.
#pragma once

#include <string>
#include <string_view>

namespace vantorell {

// A space and U+2026: ends an argument shortened at capture.
inline constexpr std::string_view kArgvCutMarker = " \xE2\x80\xA6";
inline constexpr std::string_view kRedacted = "[REDACTED]";

// The chain (arguments joined by U+0001) with every secret replaced by
// "[REDACTED]"; the same number of separators; text without secrets is
// returned byte for byte.
std::string RedactArgvForUpload(std::string_view chain);

// Whether an argument, option or key name names a secret (password, apiKey,
// AWS_SECRET_ACCESS_KEY, ...).
bool IsSecretArgName(std::string_view name);

// Whether the value holds a known vendor token or a JSON Web Token.
bool HasKnownTokenShape(std::string_view value);

}  // namespace vantorell
