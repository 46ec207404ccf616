// A banner's buttons at the trailing edge of its message row while they fit
// there, that is while the message keeps kMinMessageWidth beside them; in a
// narrower banner they move under the message, still at the trailing edge.
#pragma once

#include <QWidget>

class QBoxLayout;
class QHBoxLayout;
class QLabel;

namespace vantorell::menu {

class TrailingButtons : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMinMessageWidth = 160;

  // `row` holds the symbol and `message`; `under` is the (empty) row below
  // it. The buttons start beside the message.
  TrailingButtons(QBoxLayout* row, QLabel* message, QHBoxLayout* under, QWidget* parent);
  void addButton(QWidget* button);
  // Puts the buttons where they fit for a banner whose message row is
  // `rowWidth` wide, and makes the (wrapping) message as tall as its lines
  // need at the width it gets there: never clipped, and no taller (call from
  // the banner's resizeEvent).
  void fitMessage(int rowWidth);
  bool beside() const { return beside_; }

 private:
  void place(int rowWidth);
  // The width the message gets in a row `rowWidth` wide, buttons placed.
  int messageWidth(int rowWidth) const;
  // The width of the row's items besides the message and the buttons; their
  // count in `items`.
  int othersWidth(int* items) const;

  QBoxLayout* row_;
  QLabel* message_;
  QHBoxLayout* under_;
  QHBoxLayout* buttons_;
  bool beside_ = true;
};

}  // namespace vantorell::menu
