// The user's answers to an update offer: "Remind Me Later" (a snooze of some
// hours) and "Skip This Version" (for good), keyed by the package's SHA-256 so
// a re-published package is offered again. Nothing is kept in memory: every
// operation reads the preferences afresh and writes its result back, so any
// number of stores over the same preferences behave as one. GUI thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorell::menu {

class PreferencesStore;

struct SnoozeEntry {
  std::string sha256;
  std::string version;
  // Seconds since 1 January 2001 UTC; none for a skip.
  std::optional<double> snoozedUntil;
  friend bool operator==(const SnoozeEntry&, const SnoozeEntry&) = default;
};

class UpdateSnoozeStore {
 public:
  static constexpr std::string_view kSnoozedKey = "com.brantova.orvane.menu.prefs.update.snoozedShas";
  static constexpr std::string_view kSkippedKey = "com.brantova.orvane.menu.prefs.update.skippedShas";
  static constexpr double kRemindLaterHours = 24;

  // `now`: seconds since 1 January 2001 UTC (the wall clock by default).
  explicit UpdateSnoozeStore(PreferencesStore& defaults, std::function<double()> now = {});

  void snooze(const std::string& sha256, const std::string& version, double hours);
  void skip(const std::string& sha256, const std::string& version);
  void clear(const std::string& sha256);
  // Forgets every answer for versions not newer than `justInstalled`.
  void cleanupAfterInstall(const std::string& justInstalled);
  bool isSnoozedOrSkipped(const std::string& sha256, double now) const;

  std::vector<SnoozeEntry> snoozedEntries() const;
  std::vector<SnoozeEntry> skippedEntries() const;

  static double wallClockSince2001();

 private:
  std::vector<SnoozeEntry> read(std::string_view key) const;
  void write(std::string_view key, const std::vector<SnoozeEntry>& entries);

  PreferencesStore& defaults_;
  std::function<double()> now_;
};

}  // namespace vantorell::menu
