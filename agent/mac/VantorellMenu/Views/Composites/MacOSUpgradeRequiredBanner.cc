#include "VantorellMenu/Views/Composites/MacOSUpgradeRequiredBanner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "VantorellMenu/Models/PopoverContentModel.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"
#include "VantorellMenu/Views/Popover/PopoverText.h"

namespace vantorell::menu {

MacOSUpgradeRequiredBanner::MacOSUpgradeRequiredBanner(const QString& updateVersion, const QString& requiresMacOS,
                                                       const ThemePalette& theme, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("MacOSUpgradeRequiredBanner"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 10, 10, 10);
  row->setSpacing(8);
  row->addWidget(new SymbolView(QStringLiteral("info.circle"), ToQColor(tokens::kSystemGrey), 14), 0,
                 Qt::AlignVCenter);
  auto* column = new QVBoxLayout();
  column->setSpacing(2);
  QLabel* title = PopoverText(
      QString::fromStdString(PopoverContentModel::macOSUpgradeTitle(updateVersion.toStdString())), 12,
      QFont::Normal, ToQColor(theme.text().text));
  title->setWordWrap(true);
  column->addWidget(title);
  QLabel* detail = PopoverText(
      QString::fromStdString(PopoverContentModel::macOSUpgradeDetail(requiresMacOS.toStdString())), 10.5,
      QFont::Normal, ToQColor(theme.secondaryLabel()));
  detail->setObjectName(QStringLiteral("macOSUpgradeDetail"));
  detail->setWordWrap(true);
  column->addWidget(detail);
  // Our own fixed address and title: the one rich-text label here.
  auto* link = new QLabel(this);
  link->setTextFormat(Qt::RichText);
  link->setText(QStringLiteral("<a href=\"%1\">%2</a>").arg(kHowToUpdateUrl, tr("How to update macOS")));
  link->setOpenExternalLinks(true);
  link->setFont(SystemFont(10.5));
  link->setObjectName(QStringLiteral("howToUpdateLink"));
  column->addWidget(link);
  row->addLayout(column, 1);
}

void MacOSUpgradeRequiredBanner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), ToQColor(tokens::kSystemGrey, 0.1));
}

}  // namespace vantorell::menu
