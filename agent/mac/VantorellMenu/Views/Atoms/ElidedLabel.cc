#include "VantorellMenu/Views/Atoms/ElidedLabel.h"

#include <QEvent>

namespace vantorell::menu {

ElidedLabel::ElidedLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent)
    : QLabel(parent), full_(text), mode_(mode) {
  setTextFormat(Qt::PlainText);
  setTextInteractionFlags(Qt::NoTextInteraction);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  setProperty("fullText", text);
  setText(text);
}

void ElidedLabel::setFullText(const QString& text) {
  if (text == full_) return;
  full_ = text;
  setProperty("fullText", text);
  updateGeometry();
  elide();
}

QSize ElidedLabel::sizeHint() const {
  QMargins m = contentsMargins();
  return {fontMetrics().horizontalAdvance(full_) + m.left() + m.right() + 2,
          fontMetrics().height() + m.top() + m.bottom()};
}

QSize ElidedLabel::minimumSizeHint() const {
  return {fontMetrics().horizontalAdvance(QChar(0x2026)) * 3, sizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  elide();
}

void ElidedLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange) elide();
}

void ElidedLabel::elide() {
  QString shown = fontMetrics().elidedText(full_, mode_, contentsRect().width());
  if (shown != text()) setText(shown);
}

}  // namespace vantorell::menu
