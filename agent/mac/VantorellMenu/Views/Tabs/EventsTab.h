// The main window's Events section: the filter bar, the events table with the
// detail panel of the selected event beside it, and the footer with "Load
// older" (or the 5,000-event notice) and the counts. Built each time the
// section is shown: it starts the live tail (when switched on), waits until
// the daemon acknowledged it, then fetches 500 events; it stops the tail when
// it goes away. The model's last error (a failed fetch or export, the
// stream's end) shows in the footer as plain text.
#pragma once

#include <QWidget>

#include <functional>
#include <string>

#include "VantorellMenu/Models/Capabilities.h"
#include "VantorellMenu/Models/EventsColumnLayout.h"
#include "VantorellMenu/Theme/DesignTokens.h"
#include "VantorellMenu/ViewModels/EventsViewModel.h"
#include "VantorellMenu/Views/Composites/EventDetailPanel.h"

class QLabel;
class QScrollArea;
class QHBoxLayout;

namespace vantorell::menu {

class EventsFilterBar;
class EventsTable;
class KitButton;
class PreferencesStore;

class EventsTab : public QWidget {
  Q_OBJECT

 public:
  struct Inputs {
    std::function<ModeCapabilities()> caps;
    // The saved policy as read; none until read.
    std::function<const LocalPolicy*()> localPolicy;
    EventDetailPanel::JumpToRule onJumpToRule;
    EventDetailPanel::AddRulePrefilled onAddRulePrefilled;
  };

  static constexpr int64_t kPageSize = 500;

  // `prefs` keeps the column widths (may be null: nothing is stored).
  EventsTab(EventsViewModel& vm, PreferencesStore* prefs, Inputs inputs, QWidget* parent = nullptr);
  ~EventsTab() override;

  // The footer's counts, e.g. "Showing 500 of 1200 matching events · last 24h",
  // from the numbers of newest and of all events shown.
  static QString countsText(const EventsViewModel& vm, size_t filteredCount, size_t displayedCount);
  static QString capNotice();

  EventsTable* table() const { return table_; }
  EventsFilterBar* filterBar() const { return filterBar_; }
  EventDetailPanel* detailPanel() const { return detail_; }
  QLabel* countsLabel() const { return counts_; }
  QLabel* capLabel() const { return cap_; }
  QLabel* errorLabel() const { return error_; }
  KitButton* loadOlderButton() const { return loadOlder_; }

  // Redraws from the model (and the capabilities).
  void sync();
  // Live events: each is put in at its row and what left the loaded lists is
  // taken off the end, so an event costs the rows it touches; then the
  // footer, and the detail panel if the selected event came or went.
  void applyLive(const std::vector<EventsViewModel::LiveStep>& steps);
  // Rebuilds the detail panel when its event, the capabilities or the local
  // policy differ from those it was drawn with.
  void refreshDetail();
  // The window calls it on every change of its own model: the columns and
  // the Source picker follow another edition at once, and the detail panel
  // ("Add allow rule") the edit right, break glass and the policy.
  void followWindow();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void rebuildFilterBar();
  // Starts the live stream and, once it runs, fetches what it cannot carry.
  void followFromNow();
  // The filter bar and the columns for the edition of the capabilities.
  void followEdition();
  void syncFooter();

  EventsViewModel& vm_;
  PreferencesStore* prefs_;
  Inputs inputs_;
  Edition edition_ = Edition::unknown;
  QHBoxLayout* barHost_;
  EventsFilterBar* filterBar_ = nullptr;
  EventsTable* table_;
  QScrollArea* detailScroll_;
  EventDetailPanel* detail_ = nullptr;
  // The event the panel shows, as it shows it.
  std::optional<AgentEvent> detailFor_;
  tokens::Scheme detailScheme_ = tokens::Scheme::light;
  ModeCapabilities detailCaps_;
  std::optional<LocalPolicy> detailPolicy_;
  QLabel* cap_;
  QWidget* spinner_;
  KitButton* loadOlder_;
  QLabel* counts_;
  QLabel* error_;
  bool onScreen_ = false;
  // How many of the table's rows come from the newest list (the rest are
  // older pages).
  size_t newestShown_ = 0;
  // Hidden by its window or section (not spontaneously): it draws nothing
  // more until shown again, so a model change while the window tears its
  // children down builds no widget into them.
  bool away_ = false;
};

}  // namespace vantorell::menu
