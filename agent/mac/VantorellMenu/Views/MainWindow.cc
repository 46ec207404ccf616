/*
 * Assembles the main window and keeps it in step with a MainWindowModel. The model's changed
 * signal, and a one-second timer during a countdown, lead to render, which refreshes the header,
 * banners, sidebar, section and footer; most of these first compare with what is on show, so
 * repeated calls do not rebuild them. User actions go to the model, its policy, its import
 * controller or the Actions callbacks, and results come back through changed. Sheets and panels
 * answer later, so their callbacks look the policy up again instead of keeping a pointer.
 */
#include "VantorellMenu/Views/MainWindow.h"

#include "VantorellMenu/Models/StatusNotices.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QPointer>
#include <QUrl>
#include <QShortcut>
#include <QHBoxLayout>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include <ctime>

#include "VantorellMenu/AppKit/LoopFreeFileDialog.h"
#include "VantorellMenu/AppKit/MainWindowCloseGuard.h"
#include "VantorellMenu/AppKit/SystemSavePanel.h"
#include "VantorellMenu/CtlClient/CtlClient.h"
#include "VantorellMenu/Models/PolicyTemplates.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Models/DaemonStatus.h"
#include "VantorellMenu/Preferences/DismissedBanners.h"
#include "VantorellMenu/Preferences/PreferencesStore.h"
#include "VantorellMenu/ViewModels/AnnouncementRules.h"
#include "VantorellMenu/ViewModels/AnnouncementsViewModel.h"
#include "VantorellMenu/ViewModels/BundledAgentRegistry.h"
#include "VantorellMenu/ViewModels/MainWindowModel.h"
#include "VantorellMenu/ViewModels/PolicyImport.h"
#include "VantorellMenu/ViewModels/PolicyViewModel.h"
#include "VantorellMenu/ViewModels/StatusViewModel.h"
#include "VantorellMenu/Views/ImportConfirmDialog.h"
#include "VantorellMenu/Views/Modals/RuleLibrarySheet.h"
#include "VantorellMenu/Views/PolicyAlerts.h"
#include "VantorellMenu/Views/WindowChromeFooter.h"
#include "VantorellMenu/Views/Atoms/BannerMotion.h"
#include "VantorellMenu/Views/Atoms/RetireWidget.h"
#include "VantorellMenu/Views/Composites/AnnouncementBannerView.h"
#include "VantorellMenu/Views/Composites/ExternalChangeBanner.h"
#include "VantorellMenu/Views/Composites/HeaderStrip.h"
#include "VantorellMenu/Views/Composites/ProtectionNoticeBanner.h"
#include "VantorellMenu/Views/Modals/LiveChangesDialog.h"
#include "VantorellMenu/Views/Modals/TemplatesPickerDialog.h"
#include "VantorellMenu/Views/PlaceholderSection.h"
#include "VantorellMenu/Views/Sections/AIToolsSection.h"
#include "VantorellMenu/Views/Sections/FileRulesSection.h"
#include "VantorellMenu/Views/Sections/NetworkRulesSection.h"
#include "VantorellMenu/Views/Sections/ProcessRulesSection.h"
#include "VantorellMenu/Views/Sidebar/MainSidebar.h"
#include "VantorellMenu/Views/Tabs/EventsTab.h"

namespace vantorell::menu {

// The window keeps a reference to the model, which must therefore outlive it. Children are added
// top to bottom: header, announcement host, split view, footer; the other banners are inserted
// between them later, by position relative to the header and the host. The final render fills the
// widgets, so all of them must exist by then.
MainWindow::MainWindow(MainWindowModel& model, tokens::Scheme scheme, Actions actions, PreferencesStore* prefs,
                       QWidget* parent)
    : QWidget(parent, Qt::Window), model_(model), actions_(std::move(actions)), prefs_(prefs) {
  setObjectName(QStringLiteral("main"));
  model_.beginWindow();
  // "[*]" is where the window manager shows the edited mark while a draft exists.
  setWindowTitle(QStringLiteral("Orvane[*]"));
  setMinimumSize(1024, 560);
  ThemePalette::apply(this, scheme);
  setAutoFillBackground(true);
  QPalette pal = palette();
  // Together with autoFillBackground this makes Qt paint the window in the theme's background
  // colour.
  pal.setColor(QPalette::Window, ToQColor(ThemePalette(scheme).surface().bg));
  setPalette(pal);

  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);

  // Starting break-glass goes out to the application's callback, while ending it and dismissing an
  // error go straight to the model.
  header_ = new HeaderStrip(
      {[this] {
         if (actions_.onBreakGlass) actions_.onBreakGlass();
       },
       [this] { model_.endBreakGlass(); }, [this] { model_.dismissError(); }},
      this);
  column_->addWidget(header_);
  // The last of the in-flow banners above the sections; empty and hidden
  // while no announcement shows.
  announcementHost_ = new QWidget(this);
  announcementHost_->setObjectName(QStringLiteral("announcementHost"));
  auto* announcementLayout = new QVBoxLayout(announcementHost_);
  announcementLayout->setContentsMargins(16, 8, 16, 0);
  announcementHost_->hide();
  column_->addWidget(announcementHost_);

  auto* split = new QSplitter(Qt::Horizontal, this);
  split->setChildrenCollapsible(false);
  split->setHandleWidth(1);
  sidebar_ = new MainSidebar([this](MainSection s) { model_.setSection(s); },
                             [this](MainSidebarModel::Tool tool) {
                               // Import, export, templates and the rule library are wired here.
                               if (tool == MainSidebarModel::Tool::setupWizard && actions_.onSetupWizard) {
                                 actions_.onSetupWizard();
                               }
                               if (tool == MainSidebarModel::Tool::importPolicy) runImportPanel();
                               if (tool == MainSidebarModel::Tool::ruleLibrary && model_.policy()) {
                                 OpenRuleLibrarySheet(this, *model_.policy(), ThemePalette::of(this).scheme(),
                                                      CtlClient::defaultSocketPath());
                               }
                               if (tool == MainSidebarModel::Tool::exportPolicy) runExportPanel();
                               if (tool == MainSidebarModel::Tool::templates) presentTemplates();
                             },
                             split);
  split->addWidget(sidebar_);
  detailHost_ = new QWidget(split);
  auto* detailLayout = new QVBoxLayout(detailHost_);
  detailLayout->setContentsMargins(0, 0, 0, 0);
  split->addWidget(detailHost_);
  // Only the detail side has a stretch factor, so extra width goes there and the sidebar keeps its
  // own. The starting sizes, 196 + 828, add up to the minimum width of 1024.
  split->setStretchFactor(1, 1);
  split->setSizes({196, 828});
  column_->addWidget(split, 1);

  // Discard asks first, through confirmDiscard; Save passes an empty completion because nothing
  // here waits for the result.
  footer_ = new WindowChromeFooter([this] { confirmDiscard(); }, [this] { model_.saveIfAllowed({}); }, this);
  footer_->hide();
  column_->addWidget(footer_);

  // The guard is given functions, not values, so it sees the draft, a running save and the reason
  // for a blocked one as they are when it asks.
  MainWindowCloseGuard* closeGuard = MainWindowCloseGuard::install(
      this, [this] { return model_.isDirty(); },
      [this](std::function<void(bool)> done) { model_.saveIfAllowed(std::move(done)); },
      [this] { model_.discardDraft(); }, [this] { return model_.saveInFlight(); },
      [this] { return model_.saveBlockedReason(); });
  // The close question follows the daemon while it is up, as the quit one does.
  connect(&model_, &MainWindowModel::changed, closeGuard, [closeGuard] { closeGuard->restate(); });
  auto* quit = new QShortcut(QKeySequence::Quit, this);
  connect(quit, &QShortcut::activated, this, [this] {
    if (actions_.onQuit) actions_.onQuit();
  });
  // The import sheet is driven by this signal alone: choosing a file only starts the import, and
  // the sheet opens when the controller reports something pending.
  if (PolicyImportController* imports = model_.imports()) {
    connect(imports, &PolicyImportController::pendingChanged, this, [this] { presentPendingImport(); });
  }

  // The countdown does not tick by itself: the window redraws it.
  tick_ = new QTimer(this);
  // Only the interval is set here; render starts and stops the timer as a countdown comes and
  // goes.
  tick_->setInterval(1000);
  connect(tick_, &QTimer::timeout, this, [this] { render(); });
  connect(&model_, &MainWindowModel::changed, this, [this] { render(); });
  render();
}

namespace {

// Whether the band's words hold a network filter notice of the status that
// a Retry mends (its sentence says "Retry …").
bool SaysFilterRetry(const std::optional<DaemonStatus>& status, const std::string& band) {
  if (!status) return false;
  for (const StatusNotice& n : StatusNoticesOf(*status)) {
    // All three must hold: a network filter notice, a sentence with "Retry " in it, and that whole
    // sentence present in the band. Otherwise the button could appear beside words that do not
    // mention it.
    if (IsNetworkFilterNotice(n) && n.detail.find("Retry ") != std::string::npos &&
        band.find(n.detail) != std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Zero means the current time; any other value fixes the clock the header counts from. This runs
// on each model change and each tick, so whatever is added here must be cheap when nothing has
// changed.
void MainWindow::render(int64_t nowUnix) {
  if (nowUnix == 0) nowUnix = static_cast<int64_t>(::time(nullptr));
  HeaderStripModel header = model_.header(nowUnix);
  header_->update(header);
  bool counting = header.breakGlass == HeaderStripModel::BreakGlassAction::countdown;
  // Calling start on a running QTimer begins its interval anew, so frequent model changes could
  // keep putting off the tick. Hence the test.
  if (counting && !tick_->isActive()) tick_->start();
  if (!counting) tick_->stop();

  std::vector<ProtectionNotice> notices = model_.protectionNotices();
  std::string message;
  // The joined messages serve as the key of what the band shows: notices A and B give "A\nB\n", so
  // a change in wording, number or order is noticed.
  for (const ProtectionNotice& n : notices) message += n.message + "\n";
  const bool any = !notices.empty();
  // Besides a new text, this catches a band that should exist and does not, and one that exists
  // and should not.
  if (message != bannerMessage_ || (any && !banner_) || (!any && banner_)) {
    // First of the banners, right under the header: every notice in one band.
    ProtectionNoticeBanner::Actions remedies{actions_.onFinishSetup, [this] { confirmReplaceWithStarter(); },
                                             [this] { runImportPanel(); }, {}};
    // The Retry remedy needs both an application callback and a notice in the band that speaks of
    // it; left unset otherwise.
    if (any && actions_.onRetryNetworkFilter && SaysFilterRetry(model_.statusVM().status(), message)) {
      remedies.onRetry = actions_.onRetryNetworkFilter;
    }
    ProtectionNoticeBanner* next = nullptr;
    if (any) {
      // The first notice leads and the rest follow: A, B, C are passed as A and {B, C}. With a
      // single notice the second list is empty.
      next = new ProtectionNoticeBanner(notices.front(), std::move(remedies), this,
                                        std::vector<ProtectionNotice>(notices.begin() + 1, notices.end()));
    }
    placeBanner(banner_, next, header_);
    bannerMessage_ = message;
  }
  renderExternalChange();
  renderAnnouncement();
  sidebar_->update(model_.sidebar());
  showSection();
  renderFooter();
}

// Without a policy there is no advisory, which takes down a banner left from before.
void MainWindow::renderExternalChange() {
  PolicyViewModel* policy = model_.policy();
  std::optional<ExternalChangeAdvisory> advisory = policy ? policy->externalChangeAdvisory() : std::nullopt;
  // An equal advisory is not enough to stop: the banner's presence has to match as well, or one
  // that should be there could stay missing.
  if (advisory == shownAdvisory_ && static_cast<bool>(changeBanner_) == advisory.has_value()) return;
  shownAdvisory_ = advisory;
  ExternalChangeBanner* next = nullptr;
  if (advisory) {
    next = new ExternalChangeBanner(
        *advisory, [this] { presentLiveChanges(); },
        [this] {
          // The render that follows finds no advisory and lets the banner go at once, without
          // waiting for the next model change.
          if (PolicyViewModel* p = model_.policy()) p->dismissExternalChangeAdvisory();
          render();
        },
        this);
  }
  // The last of the banners: under the protection notice and the
  // announcement, above the sections.
  placeBanner(changeBanner_, next, announcementHost_);
}

// Swaps the widget in a banner slot. From none to some it is animated in, from some to none
// animated out, and from one to another replaced without motion so that a change of words does not
// make the page jump. The slot names the new banner at once, even while the old one is still
// leaving. The widget given as above must be in column_: indexOf gives -1 for a stranger, which
// would put the banner at the very top.
template <class Banner>
void MainWindow::placeBanner(Banner*& slot, Banner* next, QWidget* above) {
  // Worked out before the slot is overwritten, since the entry at the end depends on what was
  // there before.
  const bool moves = static_cast<bool>(slot) != static_cast<bool>(next);
  if (slot) {
    if (moves) {
      BannerMotion::leave(slot);
    } else {
      RetireWidget(slot);
    }
  }
  slot = next;
  if (!next) return;
  column_->insertWidget(column_->indexOf(above) + 1, next);
  if (moves) BannerMotion::enter(next);
}

// One letter for each banner now in place, in their order on screen: a protection notice with an
// external change gives "pe", and no banner gives an empty string. A banner still animating out no
// longer counts, as its slot is already cleared.
QString MainWindow::inFlowBannerKey() const {
  QString key;
  if (banner_) key += QLatin1Char('p');
  if (announcement_) key += QLatin1Char('a');
  if (changeBanner_) key += QLatin1Char('e');
  return key;
}

// The view model is made from the cache on the first call only; a later call sets the version and
// redraws.
void MainWindow::showAnnouncements(const AnnouncementCache& cache, std::string currentVersion) {
  currentVersion_ = std::move(currentVersion);
  if (!announcements_) {
    announcements_ = new AnnouncementsViewModel(cache, this);
    connect(announcements_, &AnnouncementsViewModel::changed, this, [this] { renderAnnouncement(); });
    // The store keeps its observers for good: this one outlives the window.
    if (prefs_) prefs_->addObserver([window = QPointer<MainWindow>(this)] {
        if (window) window->renderAnnouncement();
      });
  }
  renderAnnouncement();
}

// Does nothing until showAnnouncements has made the view model, so render may call it from the
// constructor on.
void MainWindow::renderAnnouncement() {
  if (!announcements_) return;
  // Without a preferences store no announcement counts as dismissed.
  std::optional<DismissedBanners> dismissed;
  if (prefs_) dismissed.emplace(*prefs_);
  // Both must agree: the user's preference, taken as on without a store, and the update check as
  // the daemon's status has it.
  const bool enabled = (!prefs_ || prefs_->serviceAnnouncementsEnabled()) &&
                       UpdateCheckEffective(model_.statusVM().status());
  std::optional<AnnouncementBanner> banner = AnnouncementRules::bannerToShow(
      announcements_->snapshot(), [&dismissed](const std::string& id) { return dismissed && dismissed->isDismissed(id); },
      currentVersion_, enabled);
  // Redrawn only when what it shows changes, not on every tick of the model.
  if (banner == shownAnnouncement_ && static_cast<bool>(announcement_) == banner.has_value()) return;
  shownAnnouncement_ = banner;
  // True when a banner appears or goes, false when one replaces another; only the first two are
  // animated.
  const bool moves = static_cast<bool>(announcement_) != banner.has_value();
  // The host is what folds, because its margins take up space too; the old banner stays inside
  // until the end so that it does not blink out. announcement_ is cleared right away, so a call
  // during the animation already sees no banner.
  if (announcement_ && moves) {
    // The host closes over the old banner, which goes with it.
    BannerMotion::leave(announcementHost_, [host = announcementHost_, old = QPointer<QWidget>(announcement_)] {
      host->hide();
      RetireWidget(old.data());
    });
    announcement_ = nullptr;
  } else if (announcement_) {
    RetireWidget(announcement_);
    announcement_ = nullptr;
  }
  if (!banner) return;
  // One still closing with the host is dropped now that the host opens again.
  for (auto* stale : announcementHost_->findChildren<AnnouncementBannerView*>(QString(), Qt::FindDirectChildrenOnly)) {
    RetireWidget(stale);
  }
  // Copied because the banner is a local, while the dismiss callback runs long after this method
  // has returned.
  const std::string id = banner->id;
  announcement_ = new AnnouncementBannerView(
      *banner,
      [this, id] {
        if (prefs_) DismissedBanners(*prefs_).dismiss(id);
        renderAnnouncement();
      },
      [this](const QString& url) {
        // The application may handle links itself; otherwise the desktop opens them.
        if (actions_.openLink) {
          actions_.openLink(url);
        } else {
          QDesktopServices::openUrl(QUrl(url));
        }
      },
      announcementHost_);
  announcementHost_->layout()->addWidget(announcement_);
  // On a replacement the host is already open, so it is only made sure to be visible and the
  // motion is left out.
  if (moves) {
    BannerMotion::enter(announcementHost_);
  } else {
    announcementHost_->show();
  }
}

// Clearing the pointer matters as much as retiring the sheet: the present methods return early
// while it is set, so the sheet could not be opened a second time. A null sheet is fine.
template <class Sheet>
void MainWindow::closeSheet(Sheet*& sheet) {
  if (!sheet) return;
  RetireWidget(sheet);
  sheet = nullptr;
}

// Lists what changed in the live policy since the draft began. It returns quietly when there is no
// policy, when the policy has not been read, or when the sheet is already up.
void MainWindow::presentLiveChanges() {
  PolicyViewModel* policy = model_.policy();
  // Only a read policy has changes to list (the advisory needs one).
  if (!policy || liveChanges_ || !policy->localPolicy()) return;
  const LocalPolicy& live = *policy->localPolicy();
  const int64_t liveVersion = *policy->localPolicyVersion();
  // With a baseline and a draft begun on version 7 while version 9 is live, the sheet compares 7
  // with 9. Without a baseline both sides are the live policy and both versions 9, so no
  // difference is listed.
  const LocalPolicy& baseline = policy->liveCachedAtBaseline() ? *policy->liveCachedAtBaseline() : live;
  // Without a kept baseline the live policy is compared with itself.
  LiveChangesDialog::Versions versions{
      policy->liveCachedAtBaseline() && policy->draft() ? policy->draft()->baselineVersion : liveVersion, liveVersion};
  liveChanges_ = new LiveChangesDialog(
      baseline, live, versions, [this] { closeSheet(liveChanges_); },
      [this] {
        // The sheet goes first, then the draft. The policy is looked up now rather than remembered
        // from when the sheet opened.
        closeSheet(liveChanges_);
        if (PolicyViewModel* p = model_.policy()) p->discardDraft();
      },
      this);
  liveChanges_->open();
}

// One picker at a time. Whether a draft exists and how many changes it holds are read once, as the
// picker opens.
void MainWindow::presentTemplates() {
  PolicyViewModel* policy = model_.policy();
  if (!policy || templates_) return;
  templates_ = new TemplatesPickerDialog(
      PolicyTemplates::all(), policy->isDirty(), policy->pendingChangeCount(),
      [this] { closeSheet(templates_); },
      [this](const Template& chosen) {
        Template picked = chosen;  // the sheet goes before the rules are added
        closeSheet(templates_);
        // The right to edit may have gone while the picker was open.
        if (!model_.canSubmitEdits()) return;
        if (PolicyViewModel* p = model_.policy()) p->injectTemplate(picked);
      },
      this);
  templates_->open();
}

// Asks where to write the policy and leaves the writing to PolicyExport. With no policy there is
// nothing to do.
void MainWindow::runExportPanel() {
  PolicyViewModel* policy = model_.policy();
  if (!policy) return;
  // Rules not read are never written as an empty policy: no panel, and the
  // header says why.
  if (std::optional<std::string> why = PolicyExport::nothingToExport(*policy)) {
    policy->surfaceImportError(*why);
    return;
  }
  // Answered later, never in a loop of its own: the sidebar row that asked
  // is still inside its click, and a sidebar update while the panel is up
  // could free it.
  const SavePanelRequest request = PolicyExport::panelRequest(policy->isDirty(), std::time(nullptr));
  // Runs when the panel is answered; the path is empty of value if none was chosen and is passed
  // on as it is. The policy is fetched again because time has passed since the panel opened.
  auto write = [this](std::optional<std::string> path) {
    if (PolicyViewModel* p = model_.policy()) PolicyExport::writeChosen(*p, path);
  };
  // An application callback takes the place of the system panel and receives the same request and
  // completion.
  if (actions_.openExportPanel) {
    actions_.openExportPanel(this, request, std::move(write));
  } else {
    SystemSavePanel::open(this, request, std::move(write));
  }
}

// The footer is shown exactly while a draft exists. Its contents are refreshed only then, since a
// hidden footer has no use for them.
void MainWindow::renderFooter() {
  PolicyViewModel* policy = model_.policy();
  bool dirty = policy && policy->isDirty();
  if (dirty) {
    // Save & Apply off says why: a rule that can't be saved, or what keeps
    // every save from going (the service not answering, say).
    std::optional<std::string> whyNot = policy->draftRuleError();
    // A rule that can't be saved is named first, because the user can mend it here; the general
    // reason is asked for only when the draft has no such error and edits can't be submitted.
    if (!whyNot && !model_.canSubmitEdits()) whyNot = model_.saveBlockedReason();
    footer_->update(policy->pendingChangeCount(), policy->canSave() && model_.canSubmitEdits(), whyNot);
  }
  footer_->setVisible(dirty);
  // Turns on the edited mark that the "[*]" in the window title stands for.
  setWindowModified(dirty);
}

// Asks once: a question still on screen is raised instead of doubled. One that is no longer
// visible does not count, and a new one is asked with the present number of changes.
void MainWindow::confirmDiscard() {
  PolicyViewModel* policy = model_.policy();
  if (!policy || !policy->isDirty()) return;
  if (discardConfirm_ && discardConfirm_->isVisible()) {
    discardConfirm_->raise();
    return;
  }
  discardConfirm_ =
      AskDiscardConfirm(policy->pendingChangeCount(), this, [this] { model_.discardDraft(); }, policy->pending());
}

QMessageBox* MainWindow::replaceConfirm() const { return replaceConfirm_.data(); }

// Replaces saved rules that can't be read with the starter set, in three steps: check that there
// is something unreadable with a known version, fetch the starter rules, then ask. The fetch and
// the answer both come later, so each step checks again what it needs before going on.
void MainWindow::confirmReplaceWithStarter() {
  PolicyViewModel* policy = model_.policy();
  if (!policy || !policy->unreadable()) return;
  if (!policy->unreadable()->version) {
    policy->surfaceImportError("The starter rules can't replace your saved rules: the Orvane service named no "
                               "version of them to replace. Nothing was replaced.");
    return;
  }
  if (replaceConfirm_) {
    replaceConfirm_->raise();
    return;
  }
  // The version the user is told about is the one replaced, or nothing is.
  const int64_t version = *policy->unreadable()->version;
  const std::optional<std::string> digest = policy->unreadable()->policyDigest;
  const std::optional<std::string> keptAside = policy->unreadable()->keptAsidePrefix;
  // The starter rules arrive through a callback that may come after the window is gone; the
  // guarded pointer turns null in that case.
  QPointer<MainWindow> self(this);
  policy->starterForImport([self, version, digest, keptAside](std::optional<LocalPolicy> starter,
                                                                const std::string& whyNone) {
    // Two requests can both be waiting for the starter rules, as the box does not exist yet for
    // either. The first to arrive shows it and the second stops here.
    if (!self || self->replaceConfirm_) return;
    PolicyViewModel* now = self->model_.policy();
    if (!now) return;
    if (!starter) {
      now->surfaceImportError("The starter rules can't be used. " + whyNone + " Nothing was replaced.");
      return;
    }
    self->replaceConfirm_ = AskReplaceUnreadable(self, [self, version, digest, starter = std::move(*starter)] {
      // The right to edit is tested when the user answers, not when the box opened, since it may
      // have been withdrawn in between.
      if (!self || !self->model_.mayAuthorRules()) return;
      if (PolicyViewModel* p = self->model_.policy()) p->replaceUnreadable(starter, version, digest);
    }, keptAside);
  });
}

// Only picks a file and hands its path to the controller. Nothing is replaced here: the controller
// reports a pending import, and presentPendingImport then asks.
void MainWindow::runImportPanel() {
  PolicyImportController* imports = model_.imports();
  if (!imports) return;
  if (actions_.chooseImportFile) {
    std::optional<std::string> path = actions_.chooseImportFile(this);
    // A cancelled choice and an empty path both end here without a word.
    if (path && !path->empty()) imports->importFile(*path);
    return;
  }
  // Answered later, as the export panel is.
  auto* dialog = new LoopFreeFileDialog(this, QStringLiteral("Import Policy"));
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setNameFilter(QStringLiteral("JSON (*.json)"));
  dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Import"));
  connect(dialog, &QDialog::finished, dialog, [this, dialog](int result) {
    if (result != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return;
    const std::string path = dialog->selectedFiles().first().toStdString();
    // The controller is asked for again, as the dialog may have been open for some time.
    if (PolicyImportController* now = model_.imports(); now && !path.empty()) now->importFile(path);
  });
  dialog->open();
}

// Follows the controller's pending import in both directions: one that appears opens the sheet,
// and one that is gone, by cancel or otherwise, takes it down. The sheet's buttons therefore only
// tell the controller and never touch importDialog_.
void MainWindow::presentPendingImport() {
  PolicyImportController* imports = model_.imports();
  const std::optional<PendingImport>& pending = imports->pending();
  if (!pending) {
    if (importDialog_) {
      RetireWidget(importDialog_);
      importDialog_ = nullptr;
    }
    return;
  }
  if (importDialog_) return;  // one sheet at a time; it is modal
  ImportConfirmDialog::Content content{pending->diff, pending->backupPath, model_.isDirty(), pending->demoted, {}};
  // Saved rules that can't be read leave no differences and no backup to show; setting the reason
  // makes the sheet say so in their place.
  if (pending->replacesUnreadable) {
    content.replacesDraft = false;  // a draft stays as it is
    content.noBackupReason = "Orvane can't read your saved rules (" + RefusalReason(*pending->replacesUnreadable) +
                             "). " + ReplacedRulesFate(pending->replacesUnreadable->keptAsidePrefix);
  }
  importDialog_ = new ImportConfirmDialog(
      content, [imports] { imports->cancel(); }, [imports] { imports->commit(); }, this);
  importDialog_->open();
}

// Puts the chosen section in the detail area. A call for the section already there returns at
// once, so scrolling and open rows survive the repeated renders.
void MainWindow::showSection() {
  MainSection section = model_.section();
  if (detail_ && detailSection_ == static_cast<int>(section)) return;
  // A newly chosen section starts from a fresh view, but for the File Rules
  // tab, which is kept for the policy it shows.
  if (detail_ == fileRules_) {
    // At the first call both pointers are null and so compare equal, which is why detail_ is
    // tested again. Otherwise the File Rules tab is hidden and not retired; a hidden widget takes
    // no room in the layout.
    if (detail_) detail_->hide();
  } else {
    RetireWidget(detail_);
  }
  // The kept tab was built on one policy object. When the model has another, the tab is dropped
  // here, before it could be shown again below.
  if (fileRules_ && fileRulesPolicy_ != model_.policy()) {
    RetireWidget(fileRules_.data());
    fileRules_ = nullptr;
  }
  // Going from File Rules to Network Rules and back brings back the same widget, already in the
  // layout, with its state; the network tab is made anew each time it is chosen.
  if (section == MainSection::fileRules && fileRules_) {
    detail_ = fileRules_;
    detail_->show();
  } else {
    detail_ = makeSection(section);
    detailHost_->layout()->addWidget(detail_);
    if (section == MainSection::fileRules) {
      fileRules_ = detail_;
      fileRulesPolicy_ = model_.policy();
    }
  }
  detailSection_ = static_cast<int>(section);
}

// Makes the view for a section; the caller adds it to the layout. Rights and requests are passed
// as functions so that a tab reads them as they are at each use. Process and Network Rules need a
// policy and become a placeholder without one, while AI Tools and File Rules accept a null policy.
QWidget* MainWindow::makeSection(MainSection section) {
  if (section == MainSection::aiTools) {
    AIToolsSection::Inputs tools;
    tools.status = &model_.statusVM();
    tools.policy = model_.policy();
    tools.registry = &BundledAgentRegistry::shared();
    tools.canSubmitEdits = [this] { return model_.canSubmitEdits(); };
    return new AIToolsSection(std::move(tools), detailHost_);
  }
  if (section == MainSection::fileRules) return makeFileRulesSection();
  if (section == MainSection::processRules && model_.policy()) {
    ProcessRulesSection::Inputs process;
    process.caps = [this] { return model_.caps(); };
    process.canSubmitEdits = [this] { return model_.canSubmitEdits(); };
    process.takeHighlight = [this] { return model_.takeHighlight(MainSection::processRules); };
    process.takePrefill = [this] { return model_.takePrefill(MainSection::processRules); };
    auto* tab = new ProcessRulesSection(*model_.policy(), std::move(process), detailHost_);
    // An open tab is not rebuilt by render, so a request to highlight or prefill a rule reaches it
    // through this signal. The tab is the receiver, so the connection ends with it.
    connect(&model_, &MainWindowModel::changed, tab, &ProcessRulesSection::consumeRequests);
    return tab;
  }
  if (section == MainSection::networkRules && model_.policy()) {
    NetworkRulesSection::Inputs net;
    net.caps = [this] { return model_.caps(); };
    net.canSubmitEdits = [this] { return model_.canSubmitEdits(); };
    net.takeHighlight = [this] { return model_.takeHighlight(MainSection::networkRules); };
    net.scheme = ThemePalette::of(this).scheme();
    auto* tab = new NetworkRulesSection(*model_.policy(), std::move(net), detailHost_);
    connect(&model_, &MainWindowModel::changed, tab, &NetworkRulesSection::followRights);
    return tab;
  }
  if (section != MainSection::events) return new PlaceholderSection(section, detailHost_);
  EventsTab::Inputs inputs;
  inputs.caps = [this] { return model_.caps(); };
  inputs.localPolicy = [this] { return model_.localPolicy(); };
  // The events tab does not reach other tabs directly: a jump or a prefilled rule goes to the
  // model.
  inputs.onJumpToRule = [this](MainSection s, const std::string& id) { model_.jumpToRule(s, id); };
  inputs.onAddRulePrefilled = [this](const PendingAddRulePrefill& p) { model_.addRulePrefilled(p); };
  auto* tab = new EventsTab(model_.eventsVM(), prefs_, std::move(inputs), detailHost_);
  connect(&model_, &MainWindowModel::changed, tab, &EventsTab::followWindow);
  return tab;
}

// This tab outlives changes of section, so it depends most on getting functions: the time and
// author of the last change would otherwise stay as they were when it was built.
QWidget* MainWindow::makeFileRulesSection() {
  FileRulesSection::Inputs inputs;
  inputs.policy = model_.policy();
  inputs.caps = [this] { return model_.caps(); };
  inputs.canSubmitEdits = [this] { return model_.canSubmitEdits(); };
  inputs.modifiedAt = [this] { return model_.appState().policy.localPolicyModified; };
  inputs.modifiedBy = [this] { return model_.appState().policy.localPolicyModifiedBy; };
  inputs.takeHighlight = [this] { return model_.takeHighlight(MainSection::fileRules); };
  inputs.takePrefill = [this] { return model_.takePrefill(MainSection::fileRules); };
  auto* tab = new FileRulesSection(std::move(inputs), detailHost_);
  connect(&model_, &MainWindowModel::changed, tab, &FileRulesSection::consumeRequests);
  return tab;
}

// A spontaneous show comes from the window system, such as a window restored from the Dock, and
// starts nothing; only a show asked for by the program starts the refresh.
void MainWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!event->spontaneous()) model_.startRefresh();
}

// Undoes what a shown window keeps running. The next show starts the refresh again, and the next
// render restarts the tick if a countdown is still on.
void MainWindow::closeEvent(QCloseEvent* event) {
  model_.stopRefresh();
  tick_->stop();
  QWidget::closeEvent(event);
}

}  // namespace vantorell::menu
