// The band across the top of the main window: daemon health, the edition
// ("Personal" badge or the organisation policy's version and sync), the
// window's inline error and the break-glass control (a start button, or a
// pulsing countdown with "End now"). A view of a HeaderStripModel: update()
// shows a new one; the strip keeps no other state.
#pragma once

#include <QToolButton>
#include <QWidget>

#include <functional>

#include "VantorellMenu/ViewModels/HeaderStripModel.h"

class QLabel;
class QTimer;

namespace vantorell::menu {

class KeyValueRow;
class KitButton;
class StatusDot;
class SymbolView;

class HeaderStrip : public QWidget {
  Q_OBJECT

 public:
  struct Actions {
    std::function<void()> onBreakGlassTap;
    std::function<void()> onEndNowTap;
    std::function<void()> onDismissError;
  };

  HeaderStrip(Actions actions, QWidget* parent = nullptr);
  void update(const HeaderStripModel& model);
  const HeaderStripModel& model() const { return model_; }

  // What is on screen, for tests.
  QString daemonText() const;
  bool personalBadgeShown() const;
  // Empty unless the organisation block is shown.
  QString orgPolicyText() const;
  QString errorText() const;
  // The line the pill shows: the message, cut at its tail with an ellipsis
  // where it does not fit.
  QString errorShownText() const;
  // The whole message, escaped, on the pill (the label may be cut short).
  QString errorToolTip() const;
  Qt::TextFormat errorTextFormat() const;
  QString countdownText() const;
  KitButton* breakGlassButton() const { return breakGlass_; }
  KitButton* endNowButton() const { return endNow_; }
  QWidget* dismissErrorButton() const { return dismissError_; }
  QWidget* errorPill() const { return errorPill_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void recolour();
  // Cuts the message to the label's width; the pill is as wide as the
  // whole message, at most its limit.
  void fitError();

  Actions actions_;
  HeaderStripModel model_;
  StatusDot* dot_;
  QLabel* daemon_;
  QWidget* personalDivider_;
  QWidget* personalBadge_;
  QWidget* orgDivider_;
  KeyValueRow* orgPolicy_;
  QWidget* errorPill_;
  bool errorShown_ = false;
  QLabel* error_;
  SymbolView* errorIcon_;
  QToolButton* dismissError_;
  QWidget* countdown_;
  QWidget* countdownDot_;
  QLabel* countdownLabel_;
  KitButton* endNow_;
  KitButton* breakGlass_;
  QTimer* blink_;
  bool blinkOn_ = true;
};

}  // namespace vantorell::menu
