/*
 * Lays out the popover's top row once, from values given to the constructor: a painted tile, two
 * lines of text and the status pill. Nothing here updates them later; the host makes a new header
 * instead.
 */
#include "VantorellMenu/Views/Popover/PopoverHeader.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "VantorellMenu/Views/Atoms/LogoMark.h"
#include "VantorellMenu/Views/Atoms/StatusPill.h"
#include "VantorellMenu/Views/Popover/PopoverText.h"

namespace vantorell::menu {
namespace {

// The 22-point blue tile with the white outline glyph; the same in both schemes.
class LogoTile : public QWidget {
 public:
  explicit LogoTile(QWidget* parent) : QWidget(parent) { setFixedSize(22, 22); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath tile;
    tile.addRoundedRect(QRectF(rect()), 6, 6);
    p.fillPath(tile, ToQColor(tokens::kAccentBlue));
    // The glyph is centred in the tile: 4 + 14 + 4 = 22.
    PaintGlyphOutline(p, QRectF(4, 4, 14, 14), Qt::white);
  }
};

}  // namespace

QString PopoverHeader::daemonLine(int64_t pid, const QString& uptime) {
  // Both values go in through one arg() call, so a "%1" inside the uptime text would not be taken
  // for a placeholder.
  return tr("daemon \u00B7 pid %1 \u00B7 up %2").arg(QString::number(pid), uptime);
}

PopoverHeader::PopoverHeader(int64_t pid, const QString& uptime, const StatusPillStatus& status,
                             const ThemePalette& theme, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("MenuBarPopoverHeader"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 10, 0, 10);
  row->setSpacing(10);
  row->addWidget(new LogoTile(this), 0, Qt::AlignVCenter);
  auto* lines = new QVBoxLayout();
  lines->setSpacing(1);
  lines->addWidget(PopoverText(tr("Orvane"), 13, QFont::DemiBold, ToQColor(theme.text().text)));
  // Kept in a member so that daemonLineText() can read back the line as shown.
  daemonLine_ = PopoverText(daemonLine(pid, uptime), 10.5, QFont::Normal, ToQColor(theme.text().textDim));
  lines->addWidget(daemonLine_);
  row->addLayout(lines);
  // The stretch takes up the spare width, which pushes the pill to the trailing edge.
  row->addStretch(1);
  row->addWidget(new StatusPill(status, this), 0, Qt::AlignVCenter);
}

QString PopoverHeader::daemonLineText() const { return daemonLine_->text(); }

}  // namespace vantorell::menu
