// The settings window: a fixed-width sidebar of the five panes with the
// daemon's status card at its foot, a divider, and the selected pane in a
// scrolling area at most 620 points wide. It sends nothing to the daemon
// itself; the panes do, through the services it hands them.
#pragma once

#include <QWidget>

#include <vector>

#include "VantorellMenu/Theme/DesignTokens.h"
#include "VantorellMenu/Views/Settings/SettingsPane.h"
#include "VantorellMenu/Views/Settings/SettingsServices.h"

class QLabel;
class QScrollArea;

namespace vantorell::menu {

class SettingsSymbolView;

class SettingsSidebar : public QWidget {
  Q_OBJECT
 public:
  SettingsSidebar(StatusViewModel& status, QWidget* parent = nullptr);
  void setSelection(SettingsPane pane);
  SettingsPane selection() const { return selection_; }
  // The visible titles, top to bottom.
  std::vector<QString> titles() const;
  void clickRow(SettingsPane pane);
  QString statusLabel() const;
  QColor statusColor() const;

 signals:
  void selected(SettingsPane pane);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Row {
    SettingsPane pane;
    QWidget* widget;
    SettingsSymbolView* symbol;
    QLabel* title;
  };
  void restyle();
  void refreshStatus();
  StatusViewModel& status_;
  SettingsPane selection_ = SettingsPane::appearance;
  std::vector<Row> rows_;
  QWidget* statusCard_;
  QLabel* statusText_;
  QWidget* statusDot_;
};

class SettingsWindow : public QWidget {
  Q_OBJECT
 public:
  SettingsWindow(SettingsServices services, tokens::Scheme scheme, QWidget* parent = nullptr);

  SettingsSidebar* sidebar() const { return sidebar_; }
  QWidget* currentPane() const { return pane_; }
  SettingsPane selection() const { return sidebar_->selection(); }
  void select(SettingsPane pane);
  // Above every pane while the preferences file could not be read: the
  // values shown are the defaults, and where the file is kept.
  static QString unreadablePreferencesNotice(const PreferencesStore& prefs);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void showPane(SettingsPane pane);
  // A scheme applied to the window from outside rebuilds the pane in the new
  // colours on the next turn.
  void followScheme();
  SettingsServices services_;
  tokens::Scheme shownScheme_;
  SettingsSidebar* sidebar_;
  QScrollArea* scroll_;
  QWidget* pane_ = nullptr;
};

}  // namespace vantorell::menu
