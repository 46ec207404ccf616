// The small indeterminate progress spinner: twelve spokes round a centre,
// the brightest one stepping on while the spinner is shown, drawn in the
// scheme's dimmed text colour.
#pragma once

#include <QBasicTimer>
#include <QWidget>

namespace vantorell::menu {

class SpinnerView : public QWidget {
  Q_OBJECT

 public:
  // `side` in points: 16 is the small control size.
  explicit SpinnerView(QWidget* parent = nullptr, int side = 16);

  // Which spoke leads, 0 to 11.
  int phase() const { return phase_; }
  bool spinning() const { return timer_.isActive(); }

  static constexpr int kSpokes = 12;
  static constexpr int kStepMs = 80;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  QBasicTimer timer_;  // runs only while shown: a hidden spinner costs nothing
  int phase_ = 0;
};

}  // namespace vantorell::menu
