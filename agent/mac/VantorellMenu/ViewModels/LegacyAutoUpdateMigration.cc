/*
 * Carries one stored boolean to the daemon and uses the preference key itself as the record of
 * work left: it goes only when there is nothing to carry or the daemon has accepted the write.
 * `install` ties `onStatus` to the status model, and each status either returns early or queues
 * one exchange on a single-thread pool. A failed or refused exchange leaves the key, so a later
 * status tries again.
 */
#include "VantorellMenu/ViewModels/LegacyAutoUpdateMigration.h"

#include <QPointer>

#include "VantorellMenu/CtlClient/CtlClient.h"
#include "VantorellMenu/Models/DaemonStatus.h"
#include "VantorellMenu/Preferences/PreferencesStore.h"
#include "VantorellMenu/Utilities/AppLog.h"
#include "VantorellMenu/ViewModels/PoolExchange.h"
#include "VantorellMenu/ViewModels/StatusViewModel.h"

namespace vantorell::menu {

LegacyAutoUpdateMigration::LegacyAutoUpdateMigration(PreferencesStore& prefs, Deps deps, QObject* parent)
    : QObject(parent), prefs_(prefs), deps_(std::move(deps)) {
  pool_.setMaxThreadCount(1);
}

// Drops a job not yet started and waits for a running one, so destruction can block for as long as
// an exchange takes.
LegacyAutoUpdateMigration::~LegacyAutoUpdateMigration() {
  pool_.clear();
  pool_.waitForDone();
}

std::unique_ptr<LegacyAutoUpdateMigration> LegacyAutoUpdateMigration::install(StatusViewModel& status,
                                                                              PreferencesStore& prefs,
                                                                              const std::string& socketPath) {
  Deps deps;
  deps.makeWriter = [socketPath]() -> std::unique_ptr<UpdateSettingsWriting> {
    return std::make_unique<CtlClient>(socketPath);
  };
  // Holds `status` by reference, so the status model must outlive the migration.
  deps.refreshStatus = [&status] { status.fetchStatus(); };
  auto migration = std::make_unique<LegacyAutoUpdateMigration>(prefs, std::move(deps));
  // The caller owns the migration and may destroy it first; the hook then does nothing.
  status.onStatusRefreshed = [guard = QPointer<LegacyAutoUpdateMigration>(migration.get())](const DaemonStatus& s) {
    if (guard) guard->onStatus(s);
  };
  return migration;
}

void LegacyAutoUpdateMigration::onStatus(const DaemonStatus& status) {
  const std::string_view key = PreferencesStore::kLegacyAutoUpdateKey;
  // One exchange at a time: statuses read meanwhile find the key again after it.
  if (writing_ || !prefs_.contains(key)) return;
  const std::optional<bool> stored = prefs_.boolean(key);
  if (!stored || *stored) {
    prefs_.remove(key);
    return;
  }
  if (!status.canEditUpdateCheck()) return;
  writing_ = true;
  // The write takes both settings, so the usage ping goes back as the daemon reported it.
  const bool usagePing = *status.usagePingEnabled;
  auto makeWriter = deps_.makeWriter;
  RunExchange<UpdateSettingsReply>(
      pool_, this, [makeWriter, usagePing] { return makeWriter()->setUpdateSettings(false, usagePing); },
      [this, key](ExchangeOutcome<UpdateSettingsReply> outcome) {
        // Cleared on every outcome; left set, it would block all later tries.
        writing_ = false;
        if (!outcome.value) {
          if (noteFailure("failed " + outcome.error)) AppLog("autoUpdate migration failed: %s", outcome.error.c_str());
          return;
        }
        const UpdateSettingsReply& reply = *outcome.value;
        if (reply.ok) {
          // Removed before the refresh, so the status that follows does not start a second write.
          prefs_.remove(key);
          if (deps_.refreshStatus) deps_.refreshStatus();
          return;
        }
        const std::string code = reply.code.value_or("");
        const std::string error = reply.error.value_or("");
        if (noteFailure("refused " + code + " " + error))
          AppLog("autoUpdate migration: daemon refused: %s %s", code.c_str(), error.c_str());
      });
}

bool LegacyAutoUpdateMigration::noteFailure(const std::string& text) {
  // Compares with the last text only: failures X, X, Y, X are logged as X, Y, X.
  if (text == lastLoggedFailure_) return false;
  lastLoggedFailure_ = text;
  return true;
}

}  // namespace vantorell::menu
