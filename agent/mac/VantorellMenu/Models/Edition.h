/*
 * Maps a status's optional standalone flag to an edition and an edition to its lowercase name; an
 * absent flag gives unknown, so it is never taken for team.
 */
#pragma once

#include <optional>
#include <string_view>

namespace vantorell::menu {

enum class Edition { team, personal, unknown };

// The edition a status reply's "standalone" flag implies.
inline Edition EditionFrom(std::optional<bool> standalone) {
  if (!standalone) return Edition::unknown;
  return *standalone ? Edition::personal : Edition::team;
}

inline std::string_view EditionName(Edition e) {
  switch (e) {
    case Edition::team: return "team";
    case Edition::personal: return "personal";
    case Edition::unknown: break;
  }
  return "unknown";
}

}  // namespace vantorell::menu
