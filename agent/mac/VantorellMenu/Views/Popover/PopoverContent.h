// The popover once setup is complete: one 345-point column with the header,
// the 24-hour counts, the notices that apply, the monitored AI tools, the
// recent activity and the footer. Rebuilt from the pure decisions of
// PopoverContentModel on every change of the status model; the only state
// kept across rebuilds is the monitored list's expansion choices (and the
// update offer the host hands in).
#pragma once

#include <QPointer>
#include <QWidget>

class QVBoxLayout;

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "VantorellMenu/Models/PopoverContentModel.h"
#include "VantorellMenu/Theme/DesignTokens.h"
#include "VantorellMenu/Updates/UpdateController.h"

namespace vantorell::menu {

class NetfilterFirstRunBanner;
class NetworkFilterFirstRunCoordinator;
class RuleLibraryNoticeModel;
class SEUpgradeBanner;
class ThemePalette;
class SEUpgradeCoordinator;
class StatusViewModel;
class UpdateOfferModel;

// What the content reads and does besides the status model.
struct PopoverEnvironment {
  // The built-in tool registry; none until the registry is wired, which
  // leaves the fallback notice out.
  std::function<std::optional<BuiltInToolsSnapshot>()> registry;
  std::optional<std::string> menuVersionRaw;
  // Seconds left of a running break-glass pause (shown in the pill).
  std::function<int64_t()> breakGlassSecondsLeft;
  // Wall clock in seconds since 1970; the real one when empty.
  std::function<double()> nowSeconds;
  std::function<void()> openMainWindow;
  std::function<void()> openSettings;
  std::function<void()> quit;
  // Closes the popover.
  std::function<void()> dismiss;

  // The banners of the extensions and updates; each is left out while its
  // model is not given.
  SEUpgradeCoordinator* seUpgrade = nullptr;
  NetworkFilterFirstRunCoordinator* netFilter = nullptr;
  // The first-run banner's Retry: another run, and the relay once it is ready.
  std::function<void()> retryFirstRun;
  // Opens a link into the system's settings ("x-apple.systempreferences:…");
  // unset: this platform has none, which the log says.
  std::function<void(const std::string& url)> openSystemSettings;
  // Checked again each time the content comes on screen.
  UpdateOfferModel* updateOffer = nullptr;
  // Opens an https link (the update's release notes) in the browser.
  std::function<void(const QString& url)> openLink;
};

class PopoverContent : public QWidget {
  Q_OBJECT

 public:
  PopoverContent(StatusViewModel& vm, PopoverEnvironment env, tokens::Scheme scheme, QWidget* parent = nullptr);

  // The update offer; its banner shows while update checks are on. The
  // offer model's result replaces it at each check.
  void setPendingUpdate(std::optional<UpdateController::PendingUpdate> update);
  // An offer without its descriptor: enough for the macOS-required notice.
  void setPendingUpdate(std::optional<PendingUpdateOffer> offer);
  // Builds the column again from the current state.
  void rebuild();

  // Closes the popover through the environment.
  void dismissPopover();

 protected:
  void showEvent(QShowEvent* event) override;

 public:
  // The column is of a fixed width: its height is the one its wrapped lines
  // take at that width, whichever layout asks (the popover's fixed-size
  // window reads the hint, never the height for width).
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:

 private:
  void build(QWidget* body);
  void toggle(const WatchGroupKey& key, bool expanded, PopoverContentModel::MonitoredRendering rendering);
  // Reads the rule-library notice again when the library comes or goes.
  void followLibraryAvailability();
  void addUpdateOffer(QVBoxLayout* column, const ThemePalette& theme);

  StatusViewModel& vm_;
  PopoverEnvironment env_;
  tokens::Scheme scheme_;
  std::optional<UpdateController::PendingUpdate> pendingUpdate_;
  std::map<WatchGroupKey, bool> userChoice_;
  PopoverContentModel::MonitoredRendering choiceRendering_ = PopoverContentModel::MonitoredRendering::list;
  QPointer<QWidget> body_;
  // The extension banners follow their coordinators themselves: each column
  // takes the same two over, laid out already, so a rebuild on every poll
  // never lays them out anew (their buttons' place and their height settle
  // over a few turns of the loop, which showed as a jump of the popover).
  QPointer<SEUpgradeBanner> seUpgradeBanner_;
  QPointer<NetfilterFirstRunBanner> firstRunBanner_;
  // The groups a download added on its own; read on every opening.
  RuleLibraryNoticeModel* libraryNotice_;
  std::optional<bool> libraryEnabled_;
};

}  // namespace vantorell::menu
