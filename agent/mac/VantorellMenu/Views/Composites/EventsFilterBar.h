// The row above the events table: search, the action and range pickers, the
// source picker (team edition only), the live-tail toggle and the export
// menu. It keeps no state: every control reads and writes the events model.
#pragma once

#include <QWidget>

#include <vector>

#include "VantorellMenu/Models/Edition.h"
#include "VantorellMenu/Models/EventFilters.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;

namespace vantorell::menu {

class EventsViewModel;
class SymbolView;

class EventsFilterBar : public QWidget {
  Q_OBJECT

 public:
  EventsFilterBar(EventsViewModel& vm, Edition edition, QWidget* parent = nullptr);

  // The source picker's items: all, org, local for the team edition; all,
  // local otherwise.
  static std::vector<SourceFilter> sourceFilters(Edition edition);

  // Redraws the controls from the model.
  void sync();

  QLineEdit* searchField() const { return search_; }
  QComboBox* actionPicker() const { return action_; }
  QComboBox* rangePicker() const { return range_; }
  QComboBox* sourcePicker() const { return source_; }  // null outside the team edition
  QPushButton* liveTailToggle() const { return live_; }
  // The Export button; a click pops its menu up (never a loop of its own).
  QToolButton* exportMenu() const { return export_; }
  QMenu* exportActions() const { return exportActions_; }
  // The export button's label, left to right.
  QList<QWidget*> exportLabel() const;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  EventsViewModel& vm_;
  std::vector<SourceFilter> sources_;
  QWidget* searchBox_;
  SymbolView* searchIcon_;
  QLineEdit* search_;
  QComboBox* action_;
  QComboBox* range_;
  QComboBox* source_ = nullptr;
  QPushButton* live_;
  QToolButton* export_;
  QMenu* exportActions_ = nullptr;
  SymbolView* exportSymbol_ = nullptr;
  QLabel* exportText_ = nullptr;
  SymbolView* exportChevron_ = nullptr;
};

}  // namespace vantorell::menu
