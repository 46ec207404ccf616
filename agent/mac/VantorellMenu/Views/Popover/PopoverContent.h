// The popover once setup is complete: one 345-point column with the header,
// the 24-hour counts, the notices that apply, the monitored AI tools, the
// recent activity and the footer. Rebuilt from the pure decisions of
// PopoverContentModel on every change of the status model; the only state
// kept across rebuilds is the monitored list's expansion choices (and the
// update offer the host hands in).
#pragma once

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "VantorellMenu/Models/PopoverContentModel.h"
#include "VantorellMenu/Theme/DesignTokens.h"

namespace vantorell::menu {

class RuleLibraryNoticeModel;
class StatusViewModel;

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
};

class PopoverContent : public QWidget {
  Q_OBJECT

 public:
  PopoverContent(StatusViewModel& vm, PopoverEnvironment env, tokens::Scheme scheme, QWidget* parent = nullptr);

  // The update offer; its banner shows while update checks are on.
  void setPendingUpdate(std::optional<PendingUpdateOffer> offer);
  // Builds the column again from the current state.
  void rebuild();

  // Closes the popover through the environment.
  void dismissPopover();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void build(QWidget* body);
  void toggle(const WatchGroupKey& key, bool expanded, PopoverContentModel::MonitoredRendering rendering);
  // Reads the rule-library notice again when the library comes or goes.
  void followLibraryAvailability();

  StatusViewModel& vm_;
  PopoverEnvironment env_;
  tokens::Scheme scheme_;
  std::optional<PendingUpdateOffer> pendingUpdate_;
  std::map<WatchGroupKey, bool> userChoice_;
  PopoverContentModel::MonitoredRendering choiceRendering_ = PopoverContentModel::MonitoredRendering::list;
  QPointer<QWidget> body_;
  // The groups a download added on its own; read on every opening.
  RuleLibraryNoticeModel* libraryNotice_;
  std::optional<bool> libraryEnabled_;
};

}  // namespace vantorell::menu
