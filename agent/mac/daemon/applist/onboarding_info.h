// The get_onboarding_info reply for the first-run wizard, its helpers, and
// the one-word summary of whether the local policy asks for enforcement.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/applist/policy_doc/local_policy_doc.h"

namespace vantorell::applist {

inline constexpr std::array<std::string_view, 9> kOnboardingSuggestions = {
    "code", "projects", "dev", "src", "repos", "git", "workspace", "Developer", "Documents/GitHub"};

enum class PresenceKind : int32_t { kAny = 0, kDirectory = 1 };
enum class ConfiguredPosture : int32_t { kObserving = 0, kEnforcing = 1 };

// Caller uid 0 stands for the console user. None when the user database has no home.
std::optional<std::string> ResolveOnboardingHome(uint32_t caller_uid, std::optional<uint32_t> console_uid);
// ".ssh" for "/Users/*/.ssh/**"; empty when the path has no plain home-relative folder.
std::string CatalogRelPath(std::string_view rule_path);
// Presence below `home`, never following a symbolic link on the way.
bool ExistsUnderHomeNoFollow(const std::string& home, std::string_view relative, PresenceKind kind);
// `starter` may be null; `starter_status` is "ok", "invalid" or "missing".
std::string BuildOnboardingInfoJson(const std::string& home, const PolicyDocument* starter,
                                    std::string_view starter_status);

ConfiguredPosture DeriveConfiguredPosture(const PolicyDocument& doc);
const char* ConfiguredPostureName(ConfiguredPosture posture);  // "enforcing" / "observing"

}  // namespace vantorell::applist
