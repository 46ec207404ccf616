// The application's model of the announcements cache that the daemon keeps
// (the maker's feed body as last accepted): the latest version, the minimum
// recommended one, an optional service-announcement banner and the
// personal-edition update offer carried as compact JSON text for its own
// decoder. Reading never fails loudly: any problem gives no snapshot.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantorell::menu {

struct AnnouncementBanner {
  std::string id;
  std::string severity;  // "critical", "warning", "info"; any other passes unchanged
  std::string text;
  std::string link;
  bool dismissable = false;

  // A critical banner can never be dismissed, whatever the feed says.
  bool effectivelyDismissable() const { return severity != "critical" && dismissable; }
  friend bool operator==(const AnnouncementBanner&, const AnnouncementBanner&) = default;
};

struct AnnouncementSnapshot {
  int64_t schemaVersion = 0;
  std::string latestVersion;
  std::string minimumRecommendedVersion;
  std::optional<AnnouncementBanner> banner;
  // The "personal_update" value written again as compact JSON with sorted
  // keys and plain slashes; none when absent or null.
  std::optional<std::string> personalUpdateRaw;
  friend bool operator==(const AnnouncementSnapshot&, const AnnouncementSnapshot&) = default;

  // None for anything that is not a whole, well-typed snapshot. A leading
  // UTF-8 byte-order mark is skipped.
  static std::optional<AnnouncementSnapshot> decode(std::string_view json);
  std::string encode() const;
};

class AnnouncementCache {
 public:
  // "/Library/Caches/Orvane/announcements_cache.json" under VANTORELL_ROOT.
  static std::string defaultPath();
  explicit AnnouncementCache(std::string path = defaultPath()) : path_(std::move(path)) {}
  // Reads the file afresh; none when missing, unreadable or undecodable.
  std::optional<AnnouncementSnapshot> load() const;

 private:
  std::string path_;
};

// The critical-announcement rule's version comparison: empty pieces are
// dropped, a piece that is not a whole signed decimal reads as 0, no
// suffixes are known. Differs from the update code's semverCompare on purpose.
namespace VersionString {
int compare(std::string_view a, std::string_view b);
}

}  // namespace vantorell::menu
