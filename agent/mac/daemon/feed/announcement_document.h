// The announcements feed document: what the daemon checks before it caches
// one. The application reads the cached copy for its banner and update offer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantorell::feed {

struct AnnouncementBanner {
  std::string id;
  std::string severity;  // "info", "warning" or "critical"
  std::string text;
  std::string link;
  bool dismissable = true;
};

struct AnnouncementSnapshot {
  int32_t schema_version = 0;
  std::string latest_version;
  std::string minimum_recommended_version;
  std::optional<AnnouncementBanner> banner;
  // The personal-edition update offer as compact JSON; none when absent or null.
  std::optional<std::string> personal_update;
};

// True for exactly "info", "warning" or "critical".
bool ValidSeverity(std::string_view severity);

// Checks a feed document (a leading UTF-8 byte-order mark is allowed) and
// fills `snapshot`. False with a one-line reason in `error` when the document
// is not a valid feed document.
bool ParseAnnouncementJson(std::string_view text, AnnouncementSnapshot& snapshot, std::string& error);

}  // namespace vantorell::feed
