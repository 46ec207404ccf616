/*
 * Lays out the popover's bottom row from two kinds of self-painted button and forwards their
 * clicks to the host's callbacks. The buttons draw their own background, symbol and text, so their
 * size figures and paint offsets have to agree. The footer holds no state beyond pointers to its
 * three child buttons.
 */
#include "VantorellMenu/Views/Popover/PopoverFooter.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include "VantorellMenu/Theme/KitText.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"

namespace vantorell::menu {
namespace {

// The accent-filled "Open main window" button with its pencil symbol.
class OpenMainButton : public QAbstractButton {
 public:
  explicit OpenMainButton(QWidget* parent) : QAbstractButton(parent) {
    setText(PopoverFooter::tr("Open main window"));
    setCursor(Qt::PointingHandCursor);
    setFont(SystemFont(12, QFont::Medium));
  }
  QSize sizeHint() const override {
    QFontMetrics fm(font());
    // The width is left padding 10, symbol 11, gap 6, the text, right padding 10: a 100-point text
    // gives 137. The height leaves 4 points above and below the text.
    return {10 + 11 + 6 + fm.horizontalAdvance(text()) + 10, fm.height() + 8};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 6, 6);
    QColor fill = ToQColor(tokens::kAccentBlue);
    if (isDown()) fill = fill.darker(115);
    p.fillPath(shape, fill);
    // Dividing by 2.0 keeps half points: at a height of 24 the symbol starts at 6.5.
    PaintSymbol(p, QStringLiteral("square.and.pencil"), QRectF(10, (height() - 11) / 2.0, 11, 11), Qt::white);
    p.setPen(Qt::white);
    // The text starts at 27 = 10 + 11 + 6, the same figures as in sizeHint(). Change them together
    // or the text is cut or off balance.
    DrawKitText(p, QRect(27, 0, width() - 27, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
  }
};

// A 13-point symbol padded by 6 on every side, in the dim text colour.
class IconButton : public QAbstractButton {
 public:
  IconButton(QString symbol, QColor colour, QWidget* parent)
      : QAbstractButton(parent), symbol_(std::move(symbol)), colour_(std::move(colour)) {
    // 6 + 13 + 6 = 25, matching the rectangle in paintEvent().
    setFixedSize(25, 25);
    setCursor(Qt::PointingHandCursor);
    setProperty("symbolName", symbol_);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    PaintSymbol(p, symbol_, QRectF(6, 6, 13, 13), isDown() ? colour_.darker(130) : colour_);
  }

 private:
  QString symbol_;
  QColor colour_;
};

}  // namespace

PopoverFooter::PopoverFooter(Actions actions, const ThemePalette& theme, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("MenuBarFooter"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 8, 10, 8);
  row->setSpacing(4);
  const QColor dim = ToQColor(theme.text().textDim);
  openMain_ = new OpenMainButton(this);
  settings_ = new IconButton(QStringLiteral("gearshape"), dim, this);
  quit_ = new IconButton(QStringLiteral("power"), dim, this);
  SetPlainToolTip(settings_, tr("Settings"));
  SetPlainToolTip(quit_, tr("Quit"));
  row->addWidget(openMain_);
  row->addStretch(1);
  row->addWidget(settings_);
  row->addWidget(quit_);
  // Each handler keeps its own copy of its callback, so `actions` may go when the constructor
  // returns. An empty callback makes the click do nothing.
  connect(openMain_, &QAbstractButton::clicked, this, [f = actions.onOpenMainWindow] { if (f) f(); });
  connect(settings_, &QAbstractButton::clicked, this, [f = actions.onSettings] { if (f) f(); });
  connect(quit_, &QAbstractButton::clicked, this, [f = actions.onQuit] { if (f) f(); });
}

}  // namespace vantorell::menu
