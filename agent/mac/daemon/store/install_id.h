// The install id: a random UUID identifying this installation to the feed
// service, kept in a file of its own.
#pragma once

#include <string>

namespace vantorell {

// 36 bytes, lower-case hex, hyphens at 8/13/18/23, version 4, variant 8-b.
bool IsValidInstallId(const std::string& id);
// The stored id, or a new one written atomically (0600); "" on failure.
std::string GetOrCreateInstallId(const std::string& path);

}  // namespace vantorell
