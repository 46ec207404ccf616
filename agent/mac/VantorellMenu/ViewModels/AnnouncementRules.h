// What the announcement banner shows: whether it is visible at all, whether
// its link gets an "Open" button, and the style of its severity. Pure
// functions, tested as tables; the widget only renders them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "VantorellMenu/Models/Announcement.h"

namespace vantorell::menu {

namespace AnnouncementRules {
// Whether the banner view draws anything (the host has already left out
// dismissed banners).
bool shouldShow(const AnnouncementBanner& banner, std::string_view currentVersion,
                std::string_view minimumRecommendedVersion, bool serviceAnnouncementsEnabled);
// The banner the main window builds: the snapshot's, unless its id is
// dismissed or shouldShow hides it.
std::optional<AnnouncementBanner> bannerToShow(const std::optional<AnnouncementSnapshot>& snapshot,
                                               const std::function<bool(const std::string& id)>& isDismissed,
                                               std::string_view currentVersion, bool serviceAnnouncementsEnabled);
// Only an absolute https link gets an "Open" button.
bool isAllowedLink(std::string_view link);

struct SeverityStyle {
  const char* symbol;
  enum class Tint { red, yellow, green, gray } tint;
};
SeverityStyle styleFor(std::string_view severity);
}  // namespace AnnouncementRules

}  // namespace vantorell::menu
