#include "VantorellMenu/Views/Atoms/PlainLabel.h"

#include <QLabel>

namespace vantorell::menu {

QLabel* PlainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::NoTextInteraction);
  label->setText(text);
  return label;
}

QLabel* PlainLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
  QLabel* label = PlainLabel(text, parent);
  label->setFont(font);
  SetTextColour(label, colour);
  return label;
}

void SetTextColour(QLabel* label, const QColor& colour) {
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, colour);
  label->setPalette(pal);
}

void SetPlainToolTip(QWidget* widget, const QString& text) {
  if (text.isEmpty()) {
    widget->setToolTip(QString());
    return;
  }
  // Qt reads a tooltip that looks like markup as rich text; escaping and an
  // explicit pre-wrapped paragraph keep it literal.
  widget->setToolTip(QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() +
                     QStringLiteral("</p>"));
}

}  // namespace vantorell::menu
