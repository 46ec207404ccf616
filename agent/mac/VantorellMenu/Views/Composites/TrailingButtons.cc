#include "VantorellMenu/Views/Composites/TrailingButtons.h"

#include <QHBoxLayout>
#include <QLabel>

namespace vantorell::menu {

TrailingButtons::TrailingButtons(QBoxLayout* row, QLabel* message, QHBoxLayout* under, QWidget* parent)
    : QWidget(parent), row_(row), message_(message), under_(under), buttons_(new QHBoxLayout(this)) {
  buttons_->setContentsMargins(0, 0, 0, 0);
  buttons_->setSpacing(8);
  under_->setContentsMargins(0, 0, 0, 0);
  under_->addStretch(1);
  row_->addWidget(this, 0, Qt::AlignVCenter);
}

void TrailingButtons::addButton(QWidget* button) { buttons_->addWidget(button); }

void TrailingButtons::place(int rowWidth) {
  // What the row's other items (the symbol) and its gaps take.
  int others = 0;
  int items = 0;
  for (int i = 0; i < row_->count(); ++i) {
    QWidget* w = row_->itemAt(i)->widget();
    if (!w || w == this || w == message_ || w->isHidden()) continue;
    others += w->sizeHint().width();
    ++items;
  }
  const int gaps = row_->spacing() * (items + 1);
  const bool fits = rowWidth - others - gaps - sizeHint().width() >= kMinMessageWidth;
  if (fits == beside_) return;
  beside_ = fits;
  if (fits) {
    under_->removeWidget(this);
    row_->addWidget(this, 0, Qt::AlignVCenter);
  } else {
    row_->removeWidget(this);
    under_->addWidget(this);
  }
}

}  // namespace vantorell::menu
