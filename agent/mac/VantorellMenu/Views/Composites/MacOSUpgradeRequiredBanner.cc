/*
 * Lays out a fixed notice as an icon beside a column of title, detail and link, on a faint grey
 * background. The constructor does all the work: it reads the texts and theme once and keeps
 * neither, so a new version or colour scheme needs a new banner. Afterwards only the link's click
 * handler and paintEvent run.
 */
#include "VantorellMenu/Views/Composites/MacOSUpgradeRequiredBanner.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "VantorellMenu/Models/PopoverContentModel.h"
#include "VantorellMenu/Views/Atoms/LinkButton.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"
#include "VantorellMenu/Views/Popover/PopoverText.h"

namespace vantorell::menu {

MacOSUpgradeRequiredBanner::MacOSUpgradeRequiredBanner(const QString& updateVersion, const QString& requiresMacOS,
                                                       const ThemePalette& theme,
                                                       std::function<void(const QString& url)> openLink,
                                                       QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("MacOSUpgradeRequiredBanner"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 10, 10, 10);
  row->setSpacing(8);
  // Created without a parent; adding it to the layout makes the banner its owner.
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
  // The same link as the update offer's "What's new": the accent's text alone.
  QAbstractButton* link = LinkButton(tr("How to update macOS"), SystemFont(10.5), this);
  link->setObjectName(QStringLiteral("howToUpdateLink"));
  // The handler owns the callback for as long as the connection lasts. The parameter defaults to
  // an empty function, and then a click does nothing.
  connect(link, &QAbstractButton::clicked, this, [openLink = std::move(openLink)] {
    if (openLink) openLink(QString::fromLatin1(kHowToUpdateUrl));
  });
  column->addWidget(link, 0, Qt::AlignLeft);
  // The stretch gives the column all the width the icon leaves, which is where the wrapped texts
  // break.
  row->addLayout(column, 1);
}

void MacOSUpgradeRequiredBanner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Painted at a tenth of full opacity, so the host's background shows through.
  p.fillRect(rect(), ToQColor(tokens::kSystemGrey, 0.1));
}

}  // namespace vantorell::menu
