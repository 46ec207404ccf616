/*
 * Fills the popover with one column of widgets, made afresh from the status view model and the
 * host's environment each time something shown may have changed. Changes of the status, the
 * rule-library notice or the update offer, a new scheme and a click on a tool row lead to
 * rebuild(), which has build() fill a new body and then retires the old one. The expansion
 * choices, the pending offer and the two extension banners are held by the object rather than the
 * body, so they outlast it. Coming on screen restarts the poll and asks for a fresh notice and
 * offer.
 */
#include "VantorellMenu/Views/Popover/PopoverContent.h"

#include <QDateTime>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include "VantorellMenu/AppKit/AppNotificationCenter.h"
#include "VantorellMenu/CtlClient/CtlClient.h"
#include "VantorellMenu/Models/ProtectionState.h"
#include "VantorellMenu/Models/StatusNotices.h"
#include "VantorellMenu/Theme/SchemeFollower.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Utilities/AppLog.h"
#include "VantorellMenu/ViewModels/RuleLibraryNoticeModel.h"
#include "VantorellMenu/ViewModels/StatusViewModel.h"
#include "VantorellMenu/Models/SettingsDeepLink.h"
#include "VantorellMenu/ViewModels/SEUpgradeCoordinator.h"
#include "VantorellMenu/ViewModels/UpdateOfferModel.h"
#include "VantorellMenu/Views/Atoms/RetireWidget.h"
#include "VantorellMenu/Views/Composites/MacOSUpgradeRequiredBanner.h"
#include "VantorellMenu/Views/Composites/NetfilterFirstRunBanner.h"
#include "VantorellMenu/Views/Composites/SEUpgradeBanner.h"
#include "VantorellMenu/Views/Composites/UpdateBanner.h"
#include "VantorellMenu/Views/Popover/MonitoredAgentsList.h"
#include "VantorellMenu/Views/Popover/PopoverFooter.h"
#include "VantorellMenu/Views/Popover/PopoverHeader.h"
#include "VantorellMenu/Views/Popover/PopoverNotices.h"
#include "VantorellMenu/Views/Popover/PopoverStatsStrip.h"
#include "VantorellMenu/Views/Popover/PopoverText.h"
#include "VantorellMenu/Views/Popover/RuleLibraryNoticeBanner.h"
#include "VantorellMenu/Views/RecentEventsPreview.h"

namespace vantorell::menu {
namespace {

using Rendering = PopoverContentModel::MonitoredRendering;

// The system-settings links name the running major version; this platform's
// stand-in version.
constexpr int kSettingsOSMajor = 14;

// Adds `child` with the horizontal inset, then the vertical one around it.
void AddInset(QVBoxLayout* column, QWidget* child, int horizontal, int vertical = 0) {
  // The layout makes the box the child's parent, even if the child still sits in an earlier
  // column. That is how the kept extension banners move from one body to the next.
  auto* box = new QWidget();
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(horizontal, vertical, horizontal, vertical);
  layout->setSpacing(0);
  layout->addWidget(child);
  column->addWidget(box);
}

}  // namespace

// The view model is held by reference and must outlive this widget. The notice model is a child of
// this widget, with a control client of its own on the default socket path.
PopoverContent::PopoverContent(StatusViewModel& vm, PopoverEnvironment env, tokens::Scheme scheme, QWidget* parent)
    : QWidget(parent),
      vm_(vm),
      env_(std::move(env)),
      scheme_(scheme),
      libraryNotice_(new RuleLibraryNoticeModel(
          std::make_shared<RuleLibraryClient>(std::make_shared<CtlClient>(CtlClient::defaultSocketPath())), this)) {
  setObjectName(QStringLiteral("MenuBarContent"));
  setFixedWidth(PopoverContentModel::kWidth);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // Qt runs these two slots in the order they are connected: the column is redrawn first, then the
  // library's availability is compared with the last one known.
  connect(&vm_, &StatusViewModel::changed, this, &PopoverContent::rebuild);
  connect(&vm_, &StatusViewModel::changed, this, &PopoverContent::followLibraryAvailability);
  // The uptime and the events' "2m ago" age with the clock: an open column
  // redraws on every poll, a hidden one only when the state changes. A reply
  // that changed the state has rebuilt the column already.
  connect(&vm_, &StatusViewModel::replied, this, [this](bool alsoChanged) {
    if (isVisible() && !alsoChanged) rebuild();
  });
  connect(libraryNotice_, &RuleLibraryNoticeModel::changed, this, &PopoverContent::rebuild);
  if (env_.updateOffer) {
    // The offer is copied into pendingUpdate_, and the column draws that copy. An empty one from
    // the model takes the banner away.
    connect(env_.updateOffer, &UpdateOfferModel::changed, this,
            [this] { setPendingUpdate(env_.updateOffer->pending()); });
  }
  // The notification reaches this object whether or not the popover is open, so a hidden one
  // ignores it instead of calling the host's dismiss.
  connect(&AppNotificationCenter::shared(), &AppNotificationCenter::posted, this, [this](const QString& name) {
    if (name == kDismissPopoverNotification && isVisible()) dismissPopover();
  });
  // The first column is built before anything is shown, so sizeHint() has content to measure.
  // libraryEnabled_ is still empty at the next call, which therefore loads the notice whatever the
  // availability is.
  rebuild();
  followLibraryAvailability();
  // A new scheme applied to the popover builds the column again in it.
  new SchemeFollower(this, [this] { return scheme_; }, [this] {
    // scheme_ has to change before the rebuild, because build() makes its theme from it.
    scheme_ = ThemePalette::of(this).scheme();
    rebuild();
  });
}

void PopoverContent::followLibraryAvailability() {
  const bool enabled = RuleLibraryNoticeModel::libraryAvailable(vm_.status());
  // An empty optional equals neither true nor false, so the first call gets past this test. Later
  // status changes that leave the availability as it was cause no further load.
  if (libraryEnabled_ == enabled) return;
  libraryEnabled_ = enabled;
  libraryNotice_->load(enabled);
}

void PopoverContent::setPendingUpdate(std::optional<UpdateController::PendingUpdate> update) {
  pendingUpdate_ = std::move(update);
  rebuild();
}

void PopoverContent::setPendingUpdate(std::optional<PendingUpdateOffer> offer) {
  // The offer is paired with an empty descriptor, as the macOS-required banner is drawn from the
  // offer alone. No offer clears the pending one.
  setPendingUpdate(offer ? std::optional<UpdateController::PendingUpdate>({*offer, {}}) : std::nullopt);
}

void PopoverContent::dismissPopover() {
  // Calling an empty std::function throws, so this and the other environment callbacks are tested
  // before use.
  if (env_.dismiss) env_.dismiss();
}

void PopoverContent::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Opening the popover restarts the poll, so what it shows is fresh.
  vm_.start();
  // Loads even when the availability is unchanged, which followLibraryAvailability() would skip,
  // so each opening reads the notice again.
  libraryNotice_->load(libraryEnabled_.value_or(false));
  if (env_.updateOffer) {
    // The last known offer shows at once; the check may then replace it.
    pendingUpdate_ = env_.updateOffer->pending();
    // Runs on a later turn of the event loop, once the show event is done. The model is the
    // timer's context object, so the call is dropped if the model is destroyed first.
    QTimer::singleShot(0, env_.updateOffer, &UpdateOfferModel::refresh);
  }
}

QSize PopoverContent::sizeHint() const {
  return {PopoverContentModel::kWidth, HeightAtWidth(*layout(), PopoverContentModel::kWidth)};
}

void PopoverContent::rebuild() {
  // The new body is filled before the old one is retired. In that order build() has already moved
  // the kept extension banners out of the old column; the other way round they would still be
  // inside it when it goes.
  auto* body = new QWidget(this);
  build(body);
  // The old column may be inside the click that asked for this rebuild.
  RetireWidget(body_);
  body_ = body;
  layout()->addWidget(body);
  // A new child of a visible parent starts out hidden, and layouts leave hidden widgets out of
  // their size. It must be shown before adjustSize() for its height to count.
  body->show();
  adjustSize();
  // window() is this widget itself when it has no host, and that case is settled by the line
  // above. A host window is resized only while it is on screen.
  if (QWidget* w = window(); w != this && w->isVisible()) w->adjustSize();
}

// Records a row's new expansion. Each row reports the rendering it was built for: a click from a
// `list` row that arrives after the section became `listStale` no longer matches choiceRendering_
// and is dropped, so it cannot bring back a choice that was cleared.
void PopoverContent::toggle(const WatchGroupKey& key, bool expanded, Rendering rendering) {
  if (rendering != choiceRendering_) return;
  userChoice_[key] = expanded;
  // Deferred, so that the clicked row is not replaced while its own handler is still running.
  QTimer::singleShot(0, this, &PopoverContent::rebuild);
}

void PopoverContent::addUpdateOffer(QVBoxLayout* column, const ThemePalette& theme) {
  // Nothing is drawn while the status has update checks off, even if an offer is pending. The
  // offer stays stored and can show at a later rebuild.
  if (!UpdateCheckEffective(vm_.status()) || !pendingUpdate_) return;
  const PendingUpdateOffer& offer = pendingUpdate_->offer;
  // This kind needs a newer macOS first, so it gets a banner with a link and no install, later or
  // skip answers.
  if (offer.kind == PendingUpdateOffer::Kind::macOSRequired) {
    AddInset(column,
             new MacOSUpgradeRequiredBanner(QString::fromStdString(offer.advertisedVersion),
                                            QString::fromStdString(offer.requiresMacOS), theme,
                                            [this](const QString& url) {
                                              if (env_.openLink) env_.openLink(url);
                                            }),
             14, 6);
    return;
  }
  UpdateBanner::Actions actions;
  // Each answer acts on the offer as it was when the banner was drawn.
  const UpdateController::PendingUpdate update = *pendingUpdate_;
  // The answers below capture this pointer and not the widget. It is null when the host set an
  // offer without giving a model, and the three buttons then do nothing.
  UpdateOfferModel* model = env_.updateOffer;
  actions.onInstall = [model, update] {
    if (model) model->install(update);
  };
  // Both withdraw the offer: the model's change rebuilds this column.
  actions.onRemindLater = [model, update] {
    if (model) model->remindLater(update);
  };
  actions.onSkip = [model, update] {
    if (model) model->skip(update);
  };
  actions.openLink = [this](const QString& url) {
    if (env_.openLink) env_.openLink(url);
  };
  // The banner is told the width left inside the insets: for a 345-point column, 345 - 2 * 14 =
  // 317. The 14 must match the horizontal inset passed at the end of this call.
  AddInset(column,
           new UpdateBanner(update.info, QString::fromStdString(offer.advertisedVersion), std::move(actions), nullptr,
                            PopoverContentModel::kWidth - 2 * 14,
                            model ? QString::fromStdString(model->installFailure()) : QString()),
           14, 6);
}

void PopoverContent::build(QWidget* body) {
  namespace M = PopoverContentModel;
  const ThemePalette theme(scheme_);
  const std::optional<DaemonStatus>& status = vm_.status();
  // With no registry the list of agents is empty, and the rest of the column is still built.
  const std::optional<BuiltInToolsSnapshot> registry = env_.registry ? env_.registry() : std::nullopt;
  const std::vector<BundledAgent> agents = registry ? registry->agents : std::vector<BundledAgent>{};
  // Dividing by 1000.0 keeps the fraction, so 1500 ms becomes 1.5 s. An injected clock also feeds
  // the tool buckets and the event ages further down; without one they are not given this value.
  const double now = env_.nowSeconds ? env_.nowSeconds() : QDateTime::currentMSecsSinceEpoch() / 1000.0;
  const QColor rule = ToQColor(theme.text().border);

  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // 1–3: header, divider, counts.
  const StatusPillStatus pill = M::computePillStatus(
      status && status->breakGlass, vm_.health(), vm_.currentEdition(),
      vm_.protection(), env_.breakGlassSecondsLeft ? env_.breakGlassSecondsLeft() : 0,
      status ? status->workingMode : 1);
  // Without a status, or with one that names no pid, the daemon line reads "pid 0".
  AddInset(column,
           new PopoverHeader(status ? status->pid.value_or(0) : 0,
                             QString::fromStdString(M::formatUptime(M::uptimeSeconds(status, now))), pill, theme),
           14);
  column->addWidget(PopoverDivider(rule));
  // A missing 24-hour count is passed as 0. The tool count is kNotKnown until the watch entries
  // have been read, so an unread list is not passed off as an empty one.
  AddInset(column,
           new PopoverStatsStrip(status ? status->blocked24h.value_or(0) : 0,
                                 status ? status->logged24h.value_or(0) : 0,
                                 vm_.watchAppEntriesNotReadYet() ? PopoverStatsStrip::kNotKnown
                                                                 : M::monitoredGroupCount(vm_.watchAppEntries()),
                                 theme, nullptr, vm_.watchAppEntriesTruncated()),
           4);

  // 4–7: notices, each followed by a rule.
  auto notice = [&](QWidget* w) {
    // Notice and divider are added together, so a notice that does not apply leaves no stray line
    // behind.
    AddInset(column, w, 14, 6);
    column->addWidget(PopoverDivider(rule));
  };
  // A status held while the daemon answers without its current one.
  if (status && vm_.health() == DaemonHealth::degraded) notice(MakeStatusNotCurrent(theme));
  // A status without the flag counts as not flooded. A flood without a retention window is passed
  // on as -1.
  if (status && status->dbFlooded.value_or(false)) {
    notice(MakeFloodBanner(status->dbRetentionWindowSeconds.value_or(-1), theme));
  }
  // What the daemon could not carry or check, while its status is current.
  if (status && vm_.protection().isProtected()) {
    for (const StatusNotice& carried : StatusNoticesOf(*status)) notice(MakeStatusNotice(carried, theme));
  }
  if (!libraryNotice_->labels().empty()) {
    RuleLibraryNoticeModel* library = libraryNotice_;
    notice(new RuleLibraryNoticeBanner(library->labels(), library->moreNotShown(), [library] { library->dismiss(); }));
  }
  if (registry && M::shouldShowFallbackBanner(vm_.health(), registry->isLive)) notice(MakeFallbackBanner(theme));
  if (std::optional<VersionSkewNotice> skew = M::versionSkewBanner(status, env_.menuVersionRaw)) {
    notice(MakeVersionSkewBanner(*skew, theme));
  }

  // 8–10: the extension-upgrade and first-run banners (each takes no room
  // while its state needs no notice), then the update offer.
  auto openSettings = [this](const std::string& url) {
    // The host's opener comes first. Without one SettingsDeepLink::Open() is tried, and a link it
    // cannot open is only logged.
    if (env_.openSystemSettings) {
      env_.openSystemSettings(url);
    } else if (!SettingsDeepLink::Open(url)) {
      AppLog("MenuBarContent: %s opens nothing on this platform", url.c_str());
    }
  };
  if (env_.seUpgrade) {
    // Made on the first build, or again if the earlier banner has been destroyed, in which case
    // the QPointer reads null. Otherwise the same banner is handed to the new column.
    if (!seUpgradeBanner_) {
      // openSettings is captured by copy because it is a local of build(), while the banner is
      // kept for later rebuilds and may call it long after this one returns.
      seUpgradeBanner_ = new SEUpgradeBanner(*env_.seUpgrade, [openSettings] {
        openSettings(SettingsDeepLink::endpointSecurityExtensions(kSettingsOSMajor));
      });
    }
    AddInset(column, seUpgradeBanner_, 14);
  }
  if (env_.netFilter) {
    if (!firstRunBanner_) {
      firstRunBanner_ = new NetfilterFirstRunBanner(
          *env_.netFilter,
          [this] {
            // Looked up in env_ at the time of the click, since this banner too outlives the build
            // that made it.
            if (env_.retryFirstRun) env_.retryFirstRun();
          },
          [openSettings] { openSettings(SettingsDeepLink::networkExtensions(kSettingsOSMajor)); });
    }
    AddInset(column, firstRunBanner_, 14);
  }
  addUpdateOffer(column, theme);

  // 11: the monitored tools.
  const Rendering rendering = M::monitoredRenderState(vm_.watchAppEntriesUnavailable(), vm_.watchAppEntriesStale());
  // Must come before the list is made, as the list reads userChoice_ in its constructor. A list
  // that goes from `list` to `listStale` counts as a change, so the choices made on it are
  // dropped.
  if (rendering != choiceRendering_) {
    // A different place in the popover: the list starts over.
    userChoice_.clear();
    choiceRendering_ = rendering;
  }
  if (rendering == Rendering::unavailable) {
    const QString sentence = StatusViewModel::watchListAbsenceSentence(vm_.watchAppEntriesAbsence());
    // One rendering covers two cases: entries that have not been read yet and entries that cannot
    // be had. The short state and the sentence tell them apart.
    AddInset(column,
             MakeMonitoredUnavailable(theme, vm_.watchAppEntriesNotReadYet() ? tr("not read yet") : tr("unavailable"),
                                      sentence),
             14, 10);
  } else {
    MonitoredAgentsList::Input input;
    // An injected clock is turned from seconds into nanoseconds: 2.5 s becomes 2,500,000,000.
    input.buckets = AgentBuckets::build(
        vm_.watchAppEntries(), vm_.recentEvents(),
        [&agents](const AgentEvent& e) { return M::agentNameFromEvent(e, agents); }, agents,
        env_.nowSeconds ? AgentBuckets::WallClockNs([now] { return static_cast<uint64_t>(now * 1e9); })
                        : AgentBuckets::WallClockNs());
    input.initiallyExpanded = {"claude-code"};
    if (rendering == Rendering::listStale) input.staleSuffix = "stale";
    input.listMaxHeight = M::kListMaxHeight;
    input.moreNotShown = vm_.watchAppEntriesTruncated();
    AddInset(column,
             new MonitoredAgentsList(
                 input, userChoice_,
                 [this, rendering](const WatchGroupKey& key, bool expanded) { toggle(key, expanded, rendering); },
                 theme),
             14, 10);
  }
  column->addWidget(PopoverDivider(rule));

  // 13: recent activity.
  // Built inside the themed window: the preview reads its palette at once.
  auto* recent = new QWidget(body);
  auto* recentColumn = new QVBoxLayout(recent);
  recentColumn->setContentsMargins(0, 0, 0, 0);
  recentColumn->setSpacing(4);
  recentColumn->addWidget(
      PopoverText(tr("RECENT ACTIVITY"), 10.5, QFont::DemiBold, ToQColor(theme.text().textDim), 0.4));
  // An injected clock is cut to whole seconds, so 99.7 is passed as 99; without one the preview is
  // given 0.
  recentColumn->addWidget(new RecentEventsPreview(M::recentEventsShown(vm_.recentEvents(), vm_.recentEventsFrozen()),
                                                  recent, env_.nowSeconds ? static_cast<int64_t>(now) : 0,
                                                  vm_.recentEventsUnread()));
  AddInset(column, recent, 14, 10);
  column->addWidget(PopoverDivider(rule));

  // 15: footer.
  PopoverFooter::Actions actions;
  // Opens the window and then closes the popover within the same click, unlike the settings
  // button, which closes it on a later turn.
  actions.onOpenMainWindow = [this] {
    if (env_.openMainWindow) env_.openMainWindow();
    dismissPopover();
  };
  actions.onSettings = [this] {
    if (env_.openSettings) env_.openSettings();
    // Closed on a later turn, after the click has been handled.
    QTimer::singleShot(0, this, &PopoverContent::dismissPopover);
  };
  actions.onQuit = [this] {
    if (env_.quit) env_.quit();
  };
  column->addWidget(new PopoverFooter(std::move(actions), theme));
}

}  // namespace vantorell::menu
