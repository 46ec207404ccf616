// The settings panes' own kit: a pane title, a titled card of rows split by
// hairlines, a labelled row with its control at the trailing end, and an
// integer stepper with a unit. Colours come from the window's palette; a pane
// is rebuilt when the scheme changes.
#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>
#include <vector>

class QLabel;
class QVBoxLayout;
class QToolButton;

namespace vantorell::menu {

class PaneTitle : public QWidget {
  Q_OBJECT
 public:
  explicit PaneTitle(const QString& title, const QString& subtitle = {}, QWidget* parent = nullptr);
};

// A titled card: the title is shown in upper case; rows are separated by a
// hairline inset 14 points, none after the last. A hidden row takes its
// hairline with it, so a group never shows a line under its last shown row.
class SettingsGroup : public QWidget {
  Q_OBJECT
 public:
  explicit SettingsGroup(const QString& title, QWidget* parent = nullptr);
  void addRow(QWidget* row);
  int rowCount() const { return static_cast<int>(rows_.size()); }
  // The hairlines shown between the rows shown.
  int dividerCount() const;
  QString shownTitle() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void placeHairlines();

  QLabel* title_;
  QWidget* card_;
  QVBoxLayout* cardLayout_;
  std::vector<QWidget*> rows_;
  std::vector<QWidget*> hairlines_;  // hairlines_[i] sits above rows_[i]
};

class SettingsRow : public QWidget {
  Q_OBJECT
 public:
  // The hint line is shown only when `hint` is not empty.
  SettingsRow(const QString& label, const QString& hint, QWidget* control, QWidget* parent = nullptr);
  QString label() const;
  QString hint() const;
  void setHint(const QString& hint);
  QWidget* control() const { return control_; }

 private:
  QLabel* label_;
  QLabel* hint_;
  QWidget* control_;
};

// "%lld" and, when the suffix is not empty, a blank and the suffix; the
// arrows change the value by one within [minimum, maximum].
class SettingsStepper : public QWidget {
  Q_OBJECT
 public:
  SettingsStepper(int64_t value, int64_t minimum, int64_t maximum, const QString& suffix, QWidget* parent = nullptr);
  int64_t value() const { return value_; }
  void setValue(int64_t value);
  QString text() const;
  QToolButton* upButton() const { return up_; }
  QToolButton* downButton() const { return down_; }

 signals:
  void valueChanged(int64_t value);

 private:
  void step(int64_t delta);
  int64_t value_;
  int64_t minimum_;
  int64_t maximum_;
  QString suffix_;
  QLabel* text_;
  QToolButton* up_;
  QToolButton* down_;
};

}  // namespace vantorell::menu
