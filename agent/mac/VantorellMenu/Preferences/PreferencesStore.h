// The application's preferences: one JSON object for the domain
// "com.brantova.orvane.menu" in "$HOME/Library/Preferences" (resolved under
// VANTORELL_ROOT), keys verbatim. Values keep their JSON types, so a key that
// is absent or of another type reads as "no value" and the caller's default
// applies. Every change rewrites the file atomically with mode 0600; keys the
// store does not know are kept as they were. Used on the GUI thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <rapidjson/document.h>

namespace vantorell::menu {

class PreferencesStore {
 public:
  static constexpr std::string_view kDomain = "com.brantova.orvane.menu";
  static constexpr std::string_view kLastSeenDenyIdKey = "com.brantova.orvane.menu.prefs.lastSeenDenyId";
  static constexpr std::string_view kEventsColumnWidthsKey = "com.brantova.orvane.menu.prefs.eventsColumnWidths";

  // "$HOME/Library/Preferences/com.brantova.orvane.menu.json" under VANTORELL_ROOT.
  static std::string defaultPath();

  explicit PreferencesStore(std::string path = defaultPath());
  PreferencesStore(const PreferencesStore&) = delete;
  PreferencesStore& operator=(const PreferencesStore&) = delete;

  const std::string& path() const { return path_; }

  std::optional<int64_t> integer(std::string_view key) const;
  std::optional<bool> boolean(std::string_view key) const;
  std::optional<std::string> text(std::string_view key) const;

  // False (and the change kept in memory only) when the file cannot be written.
  bool setInteger(std::string_view key, int64_t value);
  bool setBoolean(std::string_view key, bool value);
  bool setText(std::string_view key, std::string_view value);

  // The newest denial the user has seen (the unread-denial baseline).
  std::optional<int64_t> lastSeenDenyId() const { return integer(kLastSeenDenyIdKey); }
  bool setLastSeenDenyId(int64_t id) { return setInteger(kLastSeenDenyIdKey, id); }

  // The events table's widths by column name. Not an object of numbers
  // (or absent): empty. Entries that are not numbers are skipped.
  std::map<std::string, double> eventsColumnWidths() const;
  bool setEventsColumnWidths(const std::map<std::string, double>& widths);

 private:
  void load();
  bool persist();
  rapidjson::Value& slot(std::string_view key);
  const rapidjson::Value* find(std::string_view key) const;

  std::string path_;
  rapidjson::Document doc_;
  // The file on disk could not be read as a JSON object: it is moved aside
  // before the first write so nothing in it is lost.
  bool unreadableOnDisk_ = false;
};

}  // namespace vantorell::menu
