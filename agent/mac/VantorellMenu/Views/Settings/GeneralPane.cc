/*
 * Builds the settings page for login start, update checks and service announcements. Login start
 * and announcements belong to the preferences and are written as soon as their switch moves. The
 * update switch belongs to the daemon: a click starts a background write, and refresh draws
 * whatever the latest status says. Status changes, manual check changes and the end of a write all
 * lead to refresh, which alone decides what the updates group shows.
 */
#include <QPointer>
#include <QVBoxLayout>

#include "VantorellMenu/Models/DaemonStatus.h"
#include "VantorellMenu/Preferences/PreferencesStore.h"
#include "VantorellMenu/ViewModels/ManualUpdateCheck.h"
#include "VantorellMenu/ViewModels/StatusViewModel.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Atoms/PillToggle.h"
#include "VantorellMenu/Views/Settings/SettingsBlocks.h"
#include "VantorellMenu/Views/Settings/SettingsPanes.h"
#include "VantorellMenu/Views/Settings/UpdateSettingsSwitching.h"

namespace vantorell::menu {

GeneralPane::GeneralPane(const SettingsServices& services, QWidget* parent) : QWidget(parent), services_(services) {
  PreferencesStore& prefs = *services.prefs;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(new PaneTitle(tr("General"), {}, this));

  auto* startup = new SettingsGroup(tr("Startup"), this);
  startAtLogin_ = new PillToggle(prefs.startAtLogin(), this);
  connect(startAtLogin_, &QAbstractButton::toggled, this, [&prefs](bool on) { prefs.setStartAtLogin(on); });
  startup->addRow(new SettingsRow(tr("Start at login"), {}, startAtLogin_, startup));
  column->addWidget(startup);

  auto* updates = new SettingsGroup(tr("Updates"), this);
  updatesGroup_ = updates;
  // The start value is a placeholder; the refresh at the end of the constructor replaces it.
  updateCheck_ = new PillToggle(true, this);
  updateCheckRow_ = new SettingsRow(tr("Check for updates and security notices"), {}, updateCheck_, updates);
  updates->addRow(updateCheckRow_);
  // The switch shows the daemon's value: a click asks the daemon, and the
  // refreshed status moves it.
  connect(updateCheck_, &QAbstractButton::clicked, this, [this](bool wanted) {
    const auto& status = services_.status->status();
    // The click has already flipped the switch, so this puts back the value taken from the status,
    // also when the handler returns just below.
    refresh();
    // The write carries both update settings, so the one not being changed must be known. Turning
    // the check off while the usage ping is on passes false and true. The test is for a missing
    // value: a known false goes on.
    if (!status || !status->usagePingEnabled) return;
    // Keeps the switch disabled until the write ends, so a second click can't start another one
    // meanwhile.
    isWriting_ = true;
    refresh();
    WriteUpdateSettingsInBackground(*services_.prefs, *services_.status, services_.socketPath, wanted,
                                    *status->usagePingEnabled, UpdateSettingsSwitch::updateCheck,
                                    [self = QPointer<GeneralPane>(this)] {
                                      // The write may end after the pane is gone, so no member is
                                      // touched before this test.
                                      if (!self) return;
                                      if (self->services_.refreshPendingUpdate) self->services_.refreshPendingUpdate();
                                      // Must come before the refresh, which would otherwise leave
                                      // the switch disabled.
                                      self->isWriting_ = false;
                                      self->refresh();
                                    });
  });
  checkNow_ = DefaultButton(tr("Check Now"), {}, this);
  checkNowRow_ = new SettingsRow(tr("Check for updates now"), {}, checkNow_, updates);
  updates->addRow(checkNowRow_);
  connect(checkNow_, &QAbstractButton::clicked, this, [this] {
    if (services_.updateCheck) services_.updateCheck->run();
  });
  column->addWidget(updates);

  auto* announcements = new SettingsGroup(tr("Service announcements"), this);
  auto* showAnnouncements = new PillToggle(prefs.serviceAnnouncementsEnabled(), this);
  connect(showAnnouncements, &QAbstractButton::toggled, this,
          [&prefs](bool on) { prefs.setServiceAnnouncementsEnabled(on); });
  announcements->addRow(new SettingsRow(tr("Show service announcements"), {}, showAnnouncements, announcements));
  column->addWidget(announcements);
  column->addStretch();

  connect(services_.status, &StatusViewModel::changed, this, [this] { refresh(); });
  if (services_.updateCheck) connect(services_.updateCheck, &ManualUpdateCheck::changed, this, [this] { refresh(); });
  // Comes last because refresh uses widgets made throughout the constructor.
  refresh();
}

// Can run at any time after construction and works without a status: the switch is then disabled
// and the row for checking now is hidden. The manual checker is optional too, and without it that
// row has no hint.
void GeneralPane::refresh() {
  const std::optional<DaemonStatus>& status = services_.status->status();
  updatesGroup_->setVisible(services_.status->currentEdition() != Edition::team);
  // Only a click writes (clicked); a programmatic change still slides the knob.
  updateCheck_->setChecked(UpdateCheckEffective(status));
  updateCheck_->setEnabled(!isWriting_ && status && status->canEditUpdateCheck());
  updateCheckRow_->setHint(status && status->updateCheckManaged.value_or(false) ? tr("Turned off by administrator")
                                                                               : QString());
  bool canCheckNow = status && status->canCheckUpdatesNow();
  checkNowRow_->setVisible(canCheckNow);
  bool checking = services_.updateCheck && services_.updateCheck->isChecking();
  // A manual check needs the update check to be in effect, and the button stays disabled while one
  // is running.
  checkNow_->setEnabled(!checking && UpdateCheckEffective(status));
  checkNowRow_->setHint(services_.updateCheck ? QString::fromStdString(services_.updateCheck->line()) : QString());
}

}  // namespace vantorell::menu
