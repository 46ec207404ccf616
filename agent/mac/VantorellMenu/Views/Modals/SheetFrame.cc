/*
 * Provides two ways to make a sheet of fixed width. SheetDialog keeps the function that lays out
 * its content and runs it again on a scheme switch; a plain QDialog goes through PrepareSheet,
 * BuildSheet and FitSheetHeight, and must repaint its own header colours. Both measure their
 * height with SizeAtFixedWidth, so the width has to be set first.
 */
#include "VantorellMenu/Views/Modals/SheetFrame.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "VantorellMenu/Theme/SchemeFollower.h"
#include "VantorellMenu/Views/Atoms/Hairline.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Atoms/RetireWidget.h"

namespace vantorell::menu {

SheetDialog::SheetDialog(int width, QWidget* parent) : QDialog(parent) {
  setWindowModality(Qt::WindowModal);
  setFixedWidth(width);
  // A window of its own, so themed as a root: a change of the appearance
  // reaches it as it reaches the window beneath.
  ThemePalette::apply(this, ThemePalette::of(parent).scheme());
  // paintEvent fills the background itself.
  setAutoFillBackground(false);
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  new SchemeFollower(this, [this] { return builtScheme_; }, [this] { rebuild(); });
}

// A subclass calls this once its members are ready, since the content function runs immediately.
// The function is kept for rebuild, so whatever it captures must live as long as the sheet.
void SheetDialog::build(std::function<void()> content) {
  content_ = std::move(content);
  builtScheme_ = ThemePalette::of(this).scheme();
  content_();
  // Never shorter than the content needs either: a new window's height may be
  // capped (to part of a short screen), and a shorter sheet lays its button
  // band over the blocks above it.
  ensurePolished();
  setMinimumHeight(SizeAtFixedWidth(*this, minimumSizeHint()).height());
}

void SheetDialog::rebuild() {
  // The scheme may change before build was ever called; there is nothing to lay out then.
  if (!content_) return;
  RetireLayoutItems(column_);
  // Passes a copy, because build moves its argument into content_.
  build(content_);
  // What the layout took in shows now (as it would on a later turn), so the
  // sheet is measured with it.
  for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    // A child that was never shown is hidden too, but lacks the explicit flag; only those hidden
    // on purpose, and separate windows, are left alone.
    if (child->isWindow() || (child->isHidden() && child->testAttribute(Qt::WA_WState_ExplicitShowHide))) continue;
    child->show();
  }
  adjustSize();
}

QSize SheetDialog::sizeHint() const { return SizeAtFixedWidth(*this, QDialog::sizeHint()); }

// The width is always replaced, the height only when the layout's height depends on it. A hint of
// 400 by 300 on a dialog 480 wide, whose layout takes 260 there, gives 480 by 260; without such a
// layout it gives 480 by 300.
QSize SizeAtFixedWidth(const QWidget& dialog, QSize hint) {
  hint.setWidth(dialog.width());
  const QLayout* layout = dialog.layout();
  if (layout && layout->hasHeightForWidth()) hint.setHeight(layout->totalHeightForWidth(hint.width()));
  return hint;
}

QStringList SheetDialog::visibleTexts() const {
  QStringList out;
  for (QLabel* label : findChildren<QLabel*>()) {
    // Visibility is judged relative to the sheet, so the texts are found even before the sheet
    // itself is shown.
    if (!label->isVisibleTo(this) || label->text().isEmpty()) continue;
    // Labels that shorten or re-break their text keep the whole of it here.
    QVariant full = label->property("fullText");
    out << (full.isValid() ? full.toString() : label->text());
  }
  return out;
}

void SheetDialog::paintEvent(QPaintEvent*) {
  ThemePalette theme = ThemePalette::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Half of the 0.5 pen falls on each side of the path, so moving it in by 0.25 keeps the whole
  // outline inside the widget.
  QRectF r = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
  QPainterPath shape;
  shape.addRoundedRect(r, tokens::kRadiusModal, tokens::kRadiusModal);
  p.fillRect(rect(), ToQColor(theme.surface().bg));
  p.setPen(QPen(ToQColor(theme.text().borderStrong), 0.5));
  p.drawPath(shape);
}

FilledBand::FilledBand(Colour fill, std::optional<Colour> hairline, QWidget* parent)
    : QWidget(parent), fill_(std::move(fill)), hairline_(std::move(hairline)) {}

void FilledBand::paintEvent(QPaintEvent*) {
  ThemePalette theme = ThemePalette::of(this);
  QPainter p(this);
  // The fill is called without a check and must not be empty; only the hairline is optional. It is
  // drawn second, or the fill would cover it.
  p.fillRect(rect(), fill_(theme));
  if (hairline_) p.fillRect(BottomHairline(this), (*hairline_)(theme));
}

QLabel* ThemedLabel(const QString& text, const QColor& colour, const QFont& font, QWidget* parent) {
  QLabel* label = PlainLabel(text, parent);
  label->setFont(font);
  SetTextColour(label, colour);
  return label;
}

// Colours are taken now, so a sheet that uses this has to build the block again after a scheme
// switch.
QWidget* SheetHeader(const QString& title, const QString& subtitle, QWidget* parent) {
  ThemePalette theme = ThemePalette::of(parent);
  auto* block = new QWidget(parent);
  auto* v = new QVBoxLayout(block);
  v->setContentsMargins(20, 14, 20, 8);
  v->setSpacing(4);
  QFont titleFont = FontLarge();
  titleFont.setWeight(QFont::DemiBold);
  QLabel* t = ThemedLabel(title, ToQColor(theme.text().text), titleFont, block);
  t->setObjectName(QStringLiteral("sheetTitle"));
  t->setWordWrap(true);
  QLabel* s = ThemedLabel(subtitle, ToQColor(theme.text().textDim), FontSmall(), block);
  s->setObjectName(QStringLiteral("sheetSubtitle"));
  s->setWordWrap(true);
  v->addWidget(t);
  v->addWidget(s);
  return block;
}

// The returned layout belongs to the band, which is already in `column`; the band takes its colour
// at paint time.
QHBoxLayout* SheetButtonRow(QVBoxLayout* column, QWidget* parent) {
  auto* band = new FilledBand([](const ThemePalette& t) { return ToQColor(t.surface().bgAlt); }, std::nullopt, parent);
  band->setObjectName(QStringLiteral("sheetButtons"));
  auto* row = new QHBoxLayout(band);
  row->setContentsMargins(20, 8, 20, 14);
  column->addWidget(band);
  return row;
}

void FitSheetHeight(QWidget* sheet) {
  QLayout* layout = sheet->layout();
  if (!layout) return;
  // Brings the layout up to date first, so recent changes count in the measurement.
  layout->activate();
  sheet->resize(SizeAtFixedWidth(*sheet, layout->totalSizeHint()));
}

void PrepareSheet(QDialog* dialog, int width) {
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setFixedWidth(width);
  // Without a parent the dialog's own theme is used.
  const ThemePalette theme = ThemePalette::of(dialog->parentWidget() ? dialog->parentWidget() : dialog);
  ThemePalette::apply(dialog, theme.scheme());
  dialog->setAutoFillBackground(true);
  QPalette pal = dialog->palette();
  // Fixed at this call: the palette does not follow a later scheme switch by itself.
  pal.setColor(QPalette::Window, ToQColor(theme.surface().bg));
  dialog->setPalette(pal);
}

void PaintSheetHeader(const SheetParts& parts, const ThemePalette& theme) {
  SetTextColour(parts.title, ToQColor(theme.text().text));
  SetTextColour(parts.subtitle, ToQColor(theme.text().textDim));
}

// Adds header, body and buttons in that order, which is their order from top to bottom. The labels
// belong to the dialog, so the returned pointers are good only while it lives.
SheetParts BuildSheet(QDialog* dialog, QVBoxLayout* column, const QString& title, const QString& subtitle) {
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  SheetParts parts;

  auto* header = new QVBoxLayout();
  header->setContentsMargins(20, 14, 20, 8);
  header->setSpacing(4);
  parts.title = PlainLabel(title, dialog);
  parts.title->setObjectName(QStringLiteral("sheetTitle"));
  QFont large = FontLarge();
  large.setWeight(QFont::DemiBold);
  parts.title->setFont(large);
  header->addWidget(parts.title);
  parts.subtitle = PlainLabel(subtitle, dialog);
  parts.subtitle->setObjectName(QStringLiteral("sheetSubtitle"));
  parts.subtitle->setFont(FontSmall());
  parts.subtitle->setWordWrap(true);
  header->addWidget(parts.subtitle);
  // Needs both labels, so it comes after they are made.
  PaintSheetHeader(parts, ThemePalette::of(dialog));
  column->addLayout(header);

  parts.body = new QVBoxLayout();
  parts.body->setContentsMargins(20, 12, 20, 12);
  column->addLayout(parts.body);

  parts.buttons = SheetButtonRow(column, dialog);
  return parts;
}

}  // namespace vantorell::menu
