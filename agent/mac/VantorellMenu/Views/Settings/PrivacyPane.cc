#include <QDesktopServices>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "VantorellMenu/Models/DaemonStatus.h"
#include "VantorellMenu/Preferences/PreferencesStore.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/ViewModels/EventRetentionPush.h"
#include "VantorellMenu/ViewModels/EventsViewModel.h"
#include "VantorellMenu/ViewModels/StatusViewModel.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Atoms/LinkButton.h"
#include "VantorellMenu/Views/Atoms/PillToggle.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Atoms/SegmentedTab.h"
#include "VantorellMenu/Views/Settings/SettingsBlocks.h"
#include "VantorellMenu/Views/Settings/SettingsPanes.h"
#include "VantorellMenu/Views/Settings/UpdateSettingsSwitching.h"
#include "platform/fsroot/root_path.h"

namespace vantorell::menu {
namespace {

constexpr const char* kDataFolder = "/Library/Application Support/Orvane";

// Informative text of an alert, never read as markup (Qt would guess).
void SetPlainInformativeText(QMessageBox& alert, const QString& text) {
  alert.setInformativeText(text);
  if (auto* label = alert.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
    label->setTextFormat(Qt::PlainText);
    label->setOpenExternalLinks(false);
  }
}

}  // namespace

QString PrivacyPane::installCountHint(const DaemonStatus* status) {
  if (status && status->usagePingManaged == true) return tr("Turned off by administrator");
  if (status && status->updateCheckEnabled == false) return tr("Sent only with the update check.");
  return tr("Random install ID only \u2014 no account, hostname or hardware ID.");
}

QString PrivacyPane::retentionHint(const DaemonStatus* status) {
  if (!status || !status->eventRetentionDays) return {};
  const auto days = [](int64_t n) { return n == 1 ? tr("1 day") : tr("%1 days").arg(n); };
  if (status->eventRetentionManaged == true) {
    return tr("Set by your organisation: Orvane keeps events for %1.").arg(days(status->dbRetentionDaysLimit.value_or(0)));
  }
  if (*status->eventRetentionDays <= 0) {
    if (status->eventRetentionStatus == "unreadable") {
      return tr("Orvane couldn\u2019t read the retention chosen before, so it removes no events by age until it "
                "has your choice.");
    }
    return tr("Orvane removes no events by age until it has your choice.");
  }
  return tr("Orvane keeps events for %1.").arg(days(*status->eventRetentionDays));
}

std::optional<int64_t> PrivacyPane::choiceToApply(const PreferencesStore& prefs, const DaemonStatus* status) {
  if (!status || status->eventRetentionDays != 0 || status->eventRetentionManaged == true) return std::nullopt;
  // The daemon keeps every event: what the stepper shows (the user's choice,
  // else the default) is what Apply gives it, never a value it is taken to hold.
  return prefs.chosenEventRetentionDays().value_or(prefs.eventRetentionDays());
}

QString PrivacyPane::choiceToApplyHint(const DaemonStatus* status, int64_t days) {
  const QString chosen = days == 1 ? tr("1 day") : tr("%1 days").arg(days);
  const QString password = tr("applying it asks for an administrator\u2019s password.");
  if (status && status->eventRetentionStatus == "unreadable") {
    return tr("Orvane couldn\u2019t read your retention back, so it keeps every event until you apply your %1 "
              "again: ")
               .arg(chosen) +
           password;
  }
  return tr("Orvane keeps every event until you apply your %1: ").arg(chosen) + password;
}

std::optional<int64_t> PrivacyPane::retentionToApply() const {
  if (pendingShorter_) return pendingShorter_;
  if (applied_) return std::nullopt;
  const std::optional<DaemonStatus>& status = services_.status->status();
  return choiceToApply(*services_.prefs, status ? &*status : nullptr);
}

int64_t PrivacyPane::shownRetentionDays(const PreferencesStore& prefs, const DaemonStatus* status) {
  if (std::optional<int64_t> chosen = prefs.chosenEventRetentionDays()) return *chosen;
  // No choice of the application's own (none yet, or its file unreadable):
  // what the daemon keeps, never a default it does not hold.
  if (status && status->eventRetentionDays && *status->eventRetentionDays > 0) return *status->eventRetentionDays;
  return prefs.eventRetentionDays();
}

void PrivacyPane::pickRetention(int64_t days) {
  retentionRefusal_.clear();
  const std::optional<DaemonStatus>& status = services_.status->status();
  const std::optional<int64_t> held = status ? status->eventRetentionDays : std::nullopt;
  if (held && *held > 0 && days >= *held) {
    // Deletes nothing: it goes at once.
    pendingShorter_.reset();
    services_.prefs->setEventRetentionDays(days);
  } else {
    // Shorter than what the daemon keeps (or every event is kept, or what it
    // keeps is not known): stored events would go, so it waits for Apply and
    // the password.
    pendingShorter_ = days;
  }
  refresh();
}

void PrivacyPane::applyShorterRetention() {
  const std::optional<int64_t> toApply = retentionToApply();
  if (!toApply || !services_.retention || applyingRetention_) return;
  const int64_t days = *toApply;
  const std::optional<DaemonStatus>& status = services_.status->status();
  const std::optional<uint64_t> epoch = status ? status->daemonEpochNs : std::nullopt;
  applyingRetention_ = true;
  refresh();
  PreferencesStore* prefs = services_.prefs;
  services_.retention->pushShorter(
      days, services_.authorization,
      [self = QPointer<PrivacyPane>(this), prefs, days, epoch](EventRetentionPush::ShorterOutcome outcome) {
        // The preferences follow what the daemon took, whether or not this
        // pane still shows.
        if (outcome.applied) prefs->adoptEventRetentionDays(days);
        if (!self) return;
        self->applyingRetention_ = false;
        self->pendingShorter_.reset();
        if (outcome.applied) self->applied_ = Applied{days, epoch};
        if (!outcome.applied && !outcome.cancelled) {
          self->retentionRefusal_ = outcome.refusal.empty() ? tr("The event retention could not be changed.")
                                                            : QString::fromStdString(outcome.refusal);
          self->refusalEpoch_ = epoch;
          const std::optional<DaemonStatus>& now = self->services_.status->status();
          self->refusedInMemory_ = now && now->eventStoreStatus == "in_memory";
        }
        self->refresh();
      });
}

PrivacyPane::PrivacyPane(const SettingsServices& services, QWidget* parent) : QWidget(parent), services_(services) {
  PreferencesStore& prefs = *services.prefs;
  ThemePalette palette = ThemePalette::of(parent);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(new PaneTitle(tr("Privacy"), {}, this));

  auto* telemetry = new SettingsGroup(tr("Telemetry"), this);
  telemetry_ = new SegmentedTab({{"off", "Off"}, {"crashes", "Crashes"}},
                                QString::fromUtf8(TelemetryModeName(prefs.telemetry()).data()), this);
  connect(telemetry_, &SegmentedTab::selectionChanged, this, [&prefs](const QString& tag) {
    prefs.setTelemetry(tag == "crashes" ? TelemetryMode::crashes : TelemetryMode::off);
  });
  telemetry->addRow(new SettingsRow(tr("Send crash reports"), {}, telemetry_, telemetry));
  if (services.status->currentEdition() != Edition::team) {
    installCount_ = new PillToggle(false, this);
    installCountRow_ = new SettingsRow(tr("Send install count"), {}, installCount_, telemetry);
    QAbstractButton* policy = LinkButton(tr("Privacy policy"), FontSmall(), installCountRow_);
    policy->setObjectName("privacyPolicy");
    connect(policy, &QAbstractButton::clicked, this, [] { QDesktopServices::openUrl(QUrl(kPrivacyPolicyURL)); });
    installCountRow_->addToHintLine(policy);
    telemetry->addRow(installCountRow_);
    connect(installCount_, &QAbstractButton::clicked, this, [this](bool on) {
      const auto& status = services_.status->status();
      refresh();
      if (!status || !status->updateCheckEnabled) return;
      isWriting_ = true;
      refresh();
      WriteUpdateSettingsInBackground(*services_.prefs, *services_.status, services_.socketPath,
                                      *status->updateCheckEnabled, on, UpdateSettingsSwitch::usagePing,
                                      [self = QPointer<PrivacyPane>(this)] {
                                        if (!self) return;
                                        self->isWriting_ = false;
                                        self->refresh();
                                      });
    });
  }
  column->addWidget(telemetry);

  auto* local = new SettingsGroup(tr("Local data"), this);
  const std::optional<DaemonStatus>& status = services.status->status();
  retention_ = new SettingsStepper(shownRetentionDays(prefs, status ? &*status : nullptr),
                                  PreferencesStore::kEventRetentionMin, PreferencesStore::kEventRetentionMax, tr("days"),
                                  this);
  connect(retention_, &SettingsStepper::valueChanged, this, [this](int64_t days) { pickRetention(days); });
  retentionRow_ = new SettingsRow(tr("Event retention"), {}, retention_, local);
  applyRetention_ = DefaultButton(tr("Apply\u2026"), {}, retentionRow_);
  applyRetention_->setObjectName("applyShorterRetention");
  applyRetention_->setVisible(false);
  connect(applyRetention_, &QAbstractButton::clicked, this, [this] { applyShorterRetention(); });
  retentionRow_->addToHintLine(applyRetention_);
  local->addRow(retentionRow_);
  reveal_ = DefaultButton(tr("Reveal"), {}, this);
  connect(reveal_, &QAbstractButton::clicked, this, [] {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(mac::ResolveBuiltinPath(kDataFolder))));
  });
  local->addRow(new SettingsRow(tr("Data folder"), {}, reveal_, local));
  delete_ = DangerButton(tr("Delete all\u2026"), false, {}, this);
  connect(delete_, &QAbstractButton::clicked, this, [this] { confirmAndDelete(); });
  local->addRow(new SettingsRow(tr("Event history"), {}, delete_, local));
  column->addWidget(local);
  column->addStretch();
  Q_UNUSED(palette);

  connect(services_.status, &StatusViewModel::changed, this, [this] { refresh(); });
  // Every reply: the daemon's retention may just have been taken into the
  // preferences.
  connect(services_.status, &StatusViewModel::replied, this, [this] { refresh(); });
  // A deletion may end after this pane was rebuilt, or start from another one.
  if (services_.events) connect(services_.events, &EventsViewModel::changed, this, [this] { refresh(); });
  refresh();
}

void PrivacyPane::refresh() {
  bool deleting = services_.events && services_.events->isDeletingHistory();
  delete_->setEnabled(!deleting && services_.events);
  delete_->setBusy(deleting);
  std::optional<DaemonStatus> status = services_.status->status();
  if (applied_) {
    // What Apply set stands until a status of the same run shows it.
    if (!status || status->daemonEpochNs != applied_->epoch || status->eventRetentionDays == applied_->days) {
      if (status) applied_.reset();
    } else {
      status->eventRetentionDays = applied_->days;
      status->eventRetentionStatus.reset();
    }
  }
  if (!pendingShorter_ && !applyingRetention_) {
    const int64_t shown = shownRetentionDays(*services_.prefs, status ? &*status : nullptr);
    if (retention_->value() != shown) retention_->setValue(shown);
  }
  retention_->setEnabled(!applyingRetention_);
  const std::optional<int64_t> toApply = retentionToApply();
  applyRetention_->setVisible(toApply.has_value());
  applyRetention_->setEnabled(!applyingRetention_ && services_.retention);
  applyRetention_->setBusy(applyingRetention_);
  // A refusal is that daemon run's, or of its events kept in memory: a
  // status of another run, or with the events on disk again, no longer bears
  // it out.
  if (!retentionRefusal_.isEmpty() && status &&
      (status->daemonEpochNs != refusalEpoch_ || (refusedInMemory_ && status->eventStoreStatus != "in_memory"))) {
    retentionRefusal_.clear();
  }
  if (!retentionRefusal_.isEmpty()) {
    retentionRow_->setHint(retentionRefusal_);
  } else if (pendingShorter_) {
    retentionRow_->setHint(tr("A shorter retention deletes older events: applying it asks for an administrator\u2019s "
                              "password."));
  } else if (toApply) {
    retentionRow_->setHint(choiceToApplyHint(status ? &*status : nullptr, *toApply));
  } else {
    retentionRow_->setHint(retentionHint(status ? &*status : nullptr));
  }
  if (!installCount_) return;
  installCountRow_->setHint(installCountHint(status ? &*status : nullptr));
  // Only a click writes (clicked); a programmatic change still slides the knob.
  installCount_->setChecked(status && status->usagePingEnabled == true);
  installCount_->setEnabled(!isWriting_ && status && status->canEditUsagePing());
}

void PrivacyPane::confirmAndDelete() {
  EventsViewModel* events = services_.events;
  if (!events || events->isDeletingHistory()) return;
  // Answered in its own time, and owned by the window: a scheme switch
  // rebuilds this pane while the alert is up, and the answer still counts.
  QPointer<QWidget> host(window());
  auto* alert = new QMessageBox(host);
  alert->setAttribute(Qt::WA_DeleteOnClose);
  alert->setIcon(QMessageBox::Warning);
  alert->setObjectName("confirmDeleteHistory");
  alert->setTextFormat(Qt::PlainText);
  alert->setText(tr("Delete all local event history?"));
  alert->setInformativeText(tr("This permanently removes every audit event currently on this Mac. Active live-tail "
                               "and the daemon\u2019s audit-log file on disk are not affected. You can\u2019t undo "
                               "this."));
  // No shortcut on "Delete" (no mnemonic); Return answers "Cancel".
  QPushButton* destroy = alert->addButton(tr("Delete"), QMessageBox::DestructiveRole);
  QPushButton* cancel = alert->addButton(tr("Cancel"), QMessageBox::RejectRole);
  destroy->setAutoDefault(false);
  destroy->setDefault(false);
  alert->setDefaultButton(cancel);
  alert->setEscapeButton(cancel);
  connect(alert, &QMessageBox::finished, events, [alert, destroy, events, host] {
    if (alert->clickedButton() != destroy) return;
    // Whichever pane shows by then follows the model's state.
    events->deleteAllEventHistory([host](EventsViewModel::DeletionOutcome outcome) {
      // Another deletion still running reports for itself; a dismissed
      // prompt has nothing to report.
      if (outcome.running || outcome.cancelled) return;
      // The window may have closed meanwhile: the result shows on its own.
      InformDeletionResult(host, !outcome.error, QString::fromStdString(outcome.error.value_or(std::string())));
    });
  });
  alert->open();
}

void PrivacyPane::InformDeletionResult(QWidget* host, bool success, const QString& error) {
  auto* alert = new QMessageBox(host);
  alert->setAttribute(Qt::WA_DeleteOnClose);
  alert->setIcon(success ? QMessageBox::Information : QMessageBox::Critical);
  alert->setObjectName("deleteHistoryResult");
  // The failure text comes from the daemon or the socket: never markup.
  alert->setTextFormat(Qt::PlainText);
  alert->setText(success ? tr("Event history deleted") : tr("Delete failed"));
  SetPlainInformativeText(*alert, success ? tr("Local audit DB cleared.") : (error.isEmpty() ? tr("Unknown error") : error));
  alert->setStandardButtons(QMessageBox::Ok);
  alert->open();
}

}  // namespace vantorell::menu
