// What every sheet of the application shares: a dialog of fixed width on
// the bg surface, outlined in borderStrong with rounded corners; the header
// block (title and subtitle); and bands of one fill colour with an optional
// hairline along their bottom (button rows, warnings, list bodies). Colours
// are read from the nearest themed ancestor whenever they are painted.
#pragma once

#include <QDialog>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "VantorellMenu/Theme/ThemePalette.h"

class QLabel;
class QVBoxLayout;
class QHBoxLayout;

namespace vantorell::menu {

class SheetDialog : public QDialog {
  Q_OBJECT

 public:
  SheetDialog(int width, QWidget* parent);
  QVBoxLayout* column() const { return column_; }
  // Every non-empty text the sheet shows, top to bottom in creation order.
  QStringList visibleTexts() const;
  // As tall as the content needs at the sheet's width: wrapped texts are
  // measured at that width, not at the narrower one their own hints assume,
  // so no spare height is spread between the blocks.
  QSize sizeHint() const override;

 protected:
  // Lays what the sheet shows into column(): now, and again on a later turn
  // whenever the scheme changes while the sheet is open, since the colours
  // are taken when built.
  void build(std::function<void()> content);
  // Lays the content again, as a change of scheme does (for content that
  // changed while the sheet is open).
  void rebuild();
  void paintEvent(QPaintEvent* event) override;

 private:

  QVBoxLayout* column_;
  std::function<void()> content_;
  tokens::Scheme builtScheme_ = tokens::Scheme::light;
};

// A band painted with `fill` (from the theme at paint time), with a 0.5-point
// `hairline` along its bottom edge when one is given.
class FilledBand : public QWidget {
  Q_OBJECT

 public:
  using Colour = std::function<QColor(const ThemePalette&)>;
  FilledBand(Colour fill, std::optional<Colour> hairline, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Colour fill_;
  std::optional<Colour> hairline_;
};

// The parts of a sheet laid out by BuildSheet.
struct SheetParts {
  QLabel* title = nullptr;
  QLabel* subtitle = nullptr;
  QVBoxLayout* body = nullptr;     // padded 12 top/bottom, 20 at the sides
  QHBoxLayout* buttons = nullptr;  // the button row of SheetButtonRow
};

// Lays a header (title and subtitle as separate labels), a body and the button
// row into `column` (spacing 0) of a plain QDialog; the texts are plain.
SheetParts BuildSheet(QDialog* dialog, QVBoxLayout* column, const QString& title, const QString& subtitle);
// The header's text colours of `theme`; BuildSheet sets them, and a sheet
// that stays open across a scheme switch sets them again.
void PaintSheetHeader(const SheetParts& parts, const ThemePalette& theme);
// The size a dialog of fixed width needs: its own width, and the height its
// layout takes at that width (wrapped texts measured there, not at the
// narrower width the layout's own hint assumes). `hint` when the layout's
// height does not depend on its width.
QSize SizeAtFixedWidth(const QWidget& dialog, QSize hint);

// Fixed width, window-modal, themed from its parent (for a plain QDialog).
void PrepareSheet(QDialog* dialog, int width);
// Sizes a sheet of fixed width to the height its content takes at that width.
// adjustSize(), and a window's first show, measure wrapped texts at the
// layout's preferred width instead: the sheet comes out taller or shorter
// than its content and the difference lands in its gaps.
void FitSheetHeight(QWidget* sheet);

// The header block: title (large, semibold) over subtitle (small, dim),
// 4 apart, padded 14 top, 20 sides, 8 bottom. Both texts are plain.
QWidget* SheetHeader(const QString& title, const QString& subtitle, QWidget* parent);
// The button row on bgAlt: padded 8 top, 20 sides, 14 bottom; the caller adds
// the stretch and the buttons to the returned layout.
QHBoxLayout* SheetButtonRow(QVBoxLayout* column, QWidget* parent);
// A plain label in `colour` (from the theme at build time) and `font`.
QLabel* ThemedLabel(const QString& text, const QColor& colour, const QFont& font, QWidget* parent);

}  // namespace vantorell::menu
