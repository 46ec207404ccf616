// The application's preferences: one JSON object for the domain
// "com.brantova.orvane.menu" in "$HOME/Library/Preferences" (resolved under
// VANTORELL_ROOT), keys verbatim. Values keep their JSON types, so a key that
// is absent or of another type reads as "no value" and the caller's default
// applies. Every change rewrites the file atomically with mode 0600; keys the
// store does not know are kept as they were. Used on the GUI thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

namespace vantorell::menu {

// The colour scheme preference; stored as its name.
enum class AppearanceMode { system, light, dark };
std::string_view AppearanceModeName(AppearanceMode mode);
std::optional<AppearanceMode> AppearanceModeFromName(std::string_view name);

// Crash-report upload; stored as its name ("usage" of older releases reads
// as crashes).
enum class TelemetryMode { off, crashes };
std::string_view TelemetryModeName(TelemetryMode mode);

// Which daemon update setting the user just changed.
enum class UpdateSettingsSwitch { updateCheck, usagePing };

class UpdateSettingsWriting;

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

  // Whether anything, of any type, is stored under `key`.
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  std::optional<int64_t> integer(std::string_view key) const;
  std::optional<bool> boolean(std::string_view key) const;
  std::optional<std::string> text(std::string_view key) const;

  // None unless the stored value is an array of texts only.
  std::optional<std::vector<std::string>> textList(std::string_view key) const;

  // False (and the change kept in memory only) when the file cannot be written.
  bool setTextList(std::string_view key, const std::vector<std::string>& values);
  bool setInteger(std::string_view key, int64_t value);
  bool setBoolean(std::string_view key, bool value);
  bool setText(std::string_view key, std::string_view value);

  // The application's preferences under "com.brantova.orvane.menu.prefs.".
  // A stored value that is absent or of another type reads as the default;
  // the store bounds no integer (the panes keep their ranges, readers that
  // scale a value saturate). Each setter writes at once, then runs the
  // preference's effect, if the application installed one.
  static constexpr std::string_view kPrefix = "com.brantova.orvane.menu.prefs.";
  static constexpr std::string_view kLegacyAutoUpdateKey = "com.brantova.orvane.menu.prefs.autoUpdate";
  static std::string key(std::string_view name) { return std::string(kPrefix) + std::string(name); }

  AppearanceMode appearance() const;
  void setAppearance(AppearanceMode mode);
  std::string density() const;  // "comfortable" or "compact"
  void setDensity(std::string_view density);
  bool startAtLogin() const { return flag("startAtLogin", true); }
  void setStartAtLogin(bool on);
  // The ranges Settings offers; a stored value outside one (a damaged or
  // hand-edited file) is read as the nearest value in it, never sent as it is.
  static constexpr int64_t kBgDefaultDurationMin = 1, kBgDefaultDurationMax = 120;  // minutes
  static constexpr int64_t kBgMaxSessionMin = 5, kBgMaxSessionMax = 240;            // minutes, offered
  static constexpr int64_t kEventRetentionMin = 1, kEventRetentionMax = 365;        // days
  int64_t bgDefaultDuration() const {  // minutes
    return std::clamp(number("bgDefaultDuration", 15), kBgDefaultDurationMin, kBgDefaultDurationMax);
  }
  void setBgDefaultDuration(int64_t minutes) { setNumber("bgDefaultDuration", minutes); }
  int64_t bgMaxSession() const { return number("bgMaxSession", 60); }  // minutes
  void setBgMaxSession(int64_t minutes) { setNumber("bgMaxSession", minutes); }
  bool bgRequireTouchID() const { return flag("bgRequireTouchID", true); }
  void setBgRequireTouchID(bool on) { setFlag("bgRequireTouchID", on); }
  bool bgAuditLog() const { return flag("bgAuditLog", true); }
  void setBgAuditLog(bool on) { setFlag("bgAuditLog", on); }
  TelemetryMode telemetry() const;
  void setTelemetry(TelemetryMode mode);
  int64_t eventRetentionDays() const {
    return std::clamp(number("eventRetentionDays", 30), kEventRetentionMin, kEventRetentionMax);
  }
  void setEventRetentionDays(int64_t days);
  // The retention the user chose, as stored; none while it is the default
  // or the file could not be read.
  std::optional<int64_t> chosenEventRetentionDays() const {
    std::optional<int64_t> days = integer(key("eventRetentionDays"));
    if (days) days = std::clamp(*days, kEventRetentionMin, kEventRetentionMax);
    return days;
  }
  // Takes the daemon's retention as the user's own, without sending it back
  // (the daemon already holds it).
  void adoptEventRetentionDays(int64_t days);
  bool serviceAnnouncementsEnabled() const { return flag("serviceAnnouncementsEnabled", true); }
  void setServiceAnnouncementsEnabled(bool on) { setFlag("serviceAnnouncementsEnabled", on); }
  bool onboardingDone() const { return flag("onboardingDone", false); }
  void setOnboardingDone(bool on) { setFlag("onboardingDone", on); }
  bool toastOnDeny() const { return flag("toastOnDeny", true); }
  bool toastOnNoMatch() const { return flag("toastOnNoMatch", false); }
  bool toastSound() const { return flag("toastSound", false); }
  bool groupByAgent() const { return flag("groupByAgent", true); }

  // The dialog's durations in seconds: minutes × 60, saturating.
  int64_t bgDefaultDurationSeconds() const;
  int64_t bgMaxSessionSeconds() const;

  // What a change does beyond storing it; the application installs these.
  struct Effects {
    std::function<void(AppearanceMode)> applyAppearance;
    std::function<void(bool)> applyStartAtLogin;
    std::function<void(int64_t days)> pushEventRetention;
  };
  void setEffects(Effects effects) { effects_ = std::move(effects); }
  // Called after every change made through the typed setters.
  void addObserver(std::function<void()> observer) { observers_.push_back(std::move(observer)); }

  // Sends both update settings; true when the daemon accepted them. A success
  // for the update check also drops the legacy autoUpdate key.
  bool writeUpdateSettings(bool updateCheck, bool usagePing, UpdateSettingsSwitch changed,
                           UpdateSettingsWriting& ctl);
  bool remove(std::string_view key);

  // The preferences file that could not be read at launch: why, and where
  // it was kept once the first change moved it aside (empty before). Every
  // unreadable file is kept under a name of its own.
  struct UnreadableFile {
    std::string reason;
    std::string keptAs;
  };
  const std::optional<UnreadableFile>& unreadableFile() const { return unreadable_; }

  // The newest denial the user has seen (the unread-denial baseline).
  std::optional<int64_t> lastSeenDenyId() const { return integer(kLastSeenDenyIdKey); }
  bool setLastSeenDenyId(int64_t id) { return setInteger(kLastSeenDenyIdKey, id); }

  // The events table's widths by column name. Not an object of numbers
  // (or absent, or one width of another type): empty.
  std::map<std::string, double> eventsColumnWidths() const;
  bool setEventsColumnWidths(const std::map<std::string, double>& widths);

 private:
  bool flag(std::string_view name, bool fallback) const { return boolean(key(name)).value_or(fallback); }
  int64_t number(std::string_view name, int64_t fallback) const { return integer(key(name)).value_or(fallback); }
  void setFlag(std::string_view name, bool on);
  void setNumber(std::string_view name, int64_t value);
  void notify();
  void load();
  bool persist();
  rapidjson::Value& slot(std::string_view key);
  const rapidjson::Value* find(std::string_view key) const;

  std::string path_;
  rapidjson::Document doc_;
  // The file on disk could not be read as a JSON object: it is moved aside
  // before the first write so nothing in it is lost.
  bool unreadableOnDisk_ = false;
  std::optional<UnreadableFile> unreadable_;
  Effects effects_;
  std::vector<std::function<void()>> observers_;
};

}  // namespace vantorell::menu
