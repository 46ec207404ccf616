#include "VantorellMenu/Views/Composites/TrailingButtons.h"

#include <QHBoxLayout>
#include <QLabel>

#include <algorithm>

namespace vantorell::menu {

TrailingButtons::TrailingButtons(QBoxLayout* row, QLabel* message, QHBoxLayout* under, QWidget* parent)
    : QWidget(parent), row_(row), message_(message), under_(under), buttons_(new QHBoxLayout(this)) {
  buttons_->setContentsMargins(0, 0, 0, 0);
  buttons_->setSpacing(8);
  under_->setContentsMargins(0, 0, 0, 0);
  row_->addWidget(this, 0, Qt::AlignVCenter);
}

void TrailingButtons::addButton(QWidget* button) { buttons_->addWidget(button); }

int TrailingButtons::othersWidth(int* items) const {
  int others = 0;
  *items = 0;
  for (int i = 0; i < row_->count(); ++i) {
    QLayoutItem* item = row_->itemAt(i);
    QWidget* w = item->widget();
    if (!w || w == this || w == message_ || w->isHidden()) continue;
    // The item's hint honours a fixed size (a symbol has no hint of its own).
    others += item->sizeHint().width();
    ++*items;
  }
  return others;
}

void TrailingButtons::place(int rowWidth) {
  // What the row's other items (the symbol) and its gaps take.
  int items = 0;
  const int others = othersWidth(&items);
  const int gaps = row_->spacing() * (items + 1);
  const bool fits = rowWidth - others - gaps - sizeHint().width() >= kMinMessageWidth;
  if (fits == beside_) return;
  beside_ = fits;
  if (fits) {
    // The row under the message is left empty, so it adds no gap below it.
    while (QLayoutItem* item = under_->takeAt(0)) delete item;
    row_->addWidget(this, 0, Qt::AlignVCenter);
  } else {
    row_->removeWidget(this);
    under_->addStretch(1);
    under_->addWidget(this);
  }
}

int TrailingButtons::messageWidth(int rowWidth) const {
  int items = 0;
  const int others = othersWidth(&items);
  const int beside = beside_ ? sizeHint().width() + row_->spacing() : 0;
  return std::max(0, rowWidth - others - row_->spacing() * items - beside);
}

void TrailingButtons::fitMessage(int rowWidth) {
  place(rowWidth);
  // A label's height for a width never drops below its minimum height: free
  // it first, or a height once set for a narrow message would stay.
  message_->setMinimumHeight(0);
  message_->setMinimumHeight(message_->heightForWidth(messageWidth(rowWidth)));
}

}  // namespace vantorell::menu
