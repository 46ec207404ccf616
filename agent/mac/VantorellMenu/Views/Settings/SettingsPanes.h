// The five settings panes. Each is built anew whenever it is selected, from
// the window's services; each writes every change at once.
#pragma once

#include <QWidget>

#include <cstdint>
#include <optional>

#include "VantorellMenu/Views/Settings/SettingsServices.h"

class QLabel;

namespace vantorell::menu {

struct DaemonStatus;
class KitButton;
class PreferencesStore;
class PillToggle;
class SegmentedTab;
class SettingsRow;
class SettingsStepper;

// The maker's privacy-policy page: the privacy pane and the wizard's welcome
// page open it in the default browser.
inline constexpr const char* kPrivacyPolicyURL = "https://www.brantova.com/orvane/privacy";

// Colour scheme and density, with a sample row that follows both.
class AppearancePane : public QWidget {
  Q_OBJECT
 public:
  AppearancePane(const SettingsServices& services, QWidget* parent = nullptr);
  SegmentedTab* schemeChoice() const { return scheme_; }
  SegmentedTab* densityChoice() const { return density_; }
  // Row spacing and inner padding of the sample: 10/14, compact 6/10.
  QWidget* preview() const { return preview_; }

 private:
  SegmentedTab* scheme_;
  SegmentedTab* density_;
  QWidget* preview_;
};

// Start at login, the daemon's update check with "Check Now", announcements.
class GeneralPane : public QWidget {
  Q_OBJECT
 public:
  GeneralPane(const SettingsServices& services, QWidget* parent = nullptr);
  PillToggle* startAtLogin() const { return startAtLogin_; }
  QWidget* updatesGroup() const { return updatesGroup_; }
  PillToggle* updateCheck() const { return updateCheck_; }
  SettingsRow* checkNowRow() const { return checkNowRow_; }
  KitButton* checkNowButton() const { return checkNow_; }

 private:
  void refresh();
  SettingsServices services_;
  bool isWriting_ = false;
  PillToggle* startAtLogin_;
  QWidget* updatesGroup_;
  SettingsRow* updateCheckRow_;
  PillToggle* updateCheck_;
  SettingsRow* checkNowRow_;
  KitButton* checkNow_;
};

// The break-glass defaults and switches, and what a pause means.
class BreakGlassPane : public QWidget {
  Q_OBJECT
 public:
  BreakGlassPane(const SettingsServices& services, QWidget* parent = nullptr);
  SettingsStepper* defaultDuration() const { return defaultDuration_; }
  SettingsStepper* maxSession() const { return maxSession_; }
  PillToggle* requireTouchID() const { return requireTouchID_; }
  PillToggle* auditLog() const { return auditLog_; }

 private:
  SettingsStepper* defaultDuration_;
  SettingsStepper* maxSession_;
  PillToggle* requireTouchID_;
  PillToggle* auditLog_;
};

// Crash reports, install count, event retention, the data folder and
// deleting the event history.
class PrivacyPane : public QWidget {
  Q_OBJECT
 public:
  PrivacyPane(const SettingsServices& services, QWidget* parent = nullptr);
  SegmentedTab* telemetryChoice() const { return telemetry_; }
  SettingsRow* installCountRow() const { return installCountRow_; }
  PillToggle* installCount() const { return installCount_; }
  SettingsStepper* retention() const { return retention_; }
  KitButton* deleteButton() const { return delete_; }
  KitButton* revealButton() const { return reveal_; }

  // The hint under "Send install count".
  static QString installCountHint(const DaemonStatus* status);
  // The hint under "Event retention": what the daemon holds.
  static QString retentionHint(const DaemonStatus* status);
  // The user's choice of `days` that a daemon keeping every event (its
  // store started anew, or its retention not read back) does not hold yet
  // (with no choice stored, the default the stepper shows): none when the
  // daemon holds a retention or its organisation sets it.
  static std::optional<int64_t> choiceToApply(const PreferencesStore& prefs, const DaemonStatus* status);
  // The hint while such a choice waits for Apply.
  static QString choiceToApplyHint(const DaemonStatus* status, int64_t days);
  // The stepper's value: the user's choice, else what the daemon keeps,
  // else the default.
  static int64_t shownRetentionDays(const PreferencesStore& prefs, const DaemonStatus* status);
  SettingsRow* retentionRow() const { return retentionRow_; }
  // Shown while a shorter retention, or a choice the daemon does not hold,
  // waits for the password.
  KitButton* applyRetention() const { return applyRetention_; }

 private:
  void refresh();
  void pickRetention(int64_t days);
  void applyShorterRetention();
  std::optional<int64_t> retentionToApply() const;
  void confirmAndDelete();
  static void InformDeletionResult(QWidget* host, bool success, const QString& error);
  SettingsServices services_;
  bool isWriting_ = false;
  SegmentedTab* telemetry_;
  SettingsRow* installCountRow_ = nullptr;
  PillToggle* installCount_ = nullptr;
  SettingsStepper* retention_;
  SettingsRow* retentionRow_;
  KitButton* applyRetention_;
  std::optional<int64_t> pendingShorter_;
  bool applyingRetention_ = false;
  QString retentionRefusal_;
  std::optional<uint64_t> refusalEpoch_;  // the daemon run that refused
  bool refusedInMemory_ = false;          // while it kept its events in memory
  // A retention the daemon took from Apply, until a status of the same
  // daemon run shows it (the status read before it landed still shows the
  // old one).
  struct Applied {
    int64_t days = 0;
    std::optional<uint64_t> epoch;
  };
  std::optional<Applied> applied_;
  KitButton* reveal_;
  KitButton* delete_;
};

// What the product is: name, version, notice and three links.
class AboutPane : public QWidget {
  Q_OBJECT
 public:
  explicit AboutPane(const QString& version, QWidget* parent = nullptr);
  QString versionLine() const;

 private:
  QLabel* version_;
};

}  // namespace vantorell::menu
