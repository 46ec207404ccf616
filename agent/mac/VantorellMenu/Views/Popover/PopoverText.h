// The popover's text pieces: plain-text labels (outside text never becomes
// markup) in the system font at a given size, weight, colour and letter
// spacing, and the font whose digits keep one width.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QLayout;
class QWidget;

namespace vantorell::menu {

QLabel* PopoverText(const QString& text, double size, QFont::Weight weight, const QColor& colour,
                    double kerning = 0, QWidget* parent = nullptr);

// A face whose ten digits share one advance, so changing counts do not
// jitter (Qt 6.4 cannot ask a font for tabular figures).
QFont EqualWidthDigitsFont(double size, QFont::Weight weight);

// The height `layout` takes at `width`: the height for that width when its
// lines wrap, else its hint's.
int HeightAtWidth(const QLayout& layout, int width);

// A thin horizontal rule across the popover.
QWidget* PopoverDivider(const QColor& colour, QWidget* parent = nullptr);

}  // namespace vantorell::menu
