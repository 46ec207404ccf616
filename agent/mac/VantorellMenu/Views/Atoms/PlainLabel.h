// Labels for text that comes from outside (daemon messages, paths,
// versions): always plain text, never rich text or links.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

namespace vantorell::menu {

QLabel* PlainLabel(const QString& text, QWidget* parent = nullptr);
// The same, in a font and colour of its own.
QLabel* PlainLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent = nullptr);
void SetTextColour(QLabel* label, const QColor& colour);

// A tooltip that shows `text` exactly as given (markup characters escaped);
// an empty text removes the tooltip.
void SetPlainToolTip(QWidget* widget, const QString& text);

}  // namespace vantorell::menu
