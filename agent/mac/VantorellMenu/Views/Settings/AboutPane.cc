#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Settings/SettingsBlocks.h"
#include "VantorellMenu/Views/Settings/SettingsPanes.h"
#include "VantorellMenu/Views/Settings/SettingsSymbols.h"

namespace vantorell::menu {
namespace {

constexpr const char* kHomePage = "https://www.brantova.com/orvane";
constexpr const char* kContact = "mailto:orvane@brantova.com";
constexpr const char* kAcknowledgments = "https://www.brantova.com/orvane/acknowledgments";

// The button has no text of its own: a symbol and a label sit in a layout inside it. What
// QPushButton would take from its text, the accessible name and the size, is therefore set by
// hand.
QPushButton* LinkButton(const QString& title, const QString& symbol, const char* address, QWidget* parent) {
  ThemePalette palette = ThemePalette::of(parent);
  auto* button = new QPushButton(parent);
  auto* row = new QHBoxLayout(button);
  row->setContentsMargins(10, 4, 10, 4);
  row->setSpacing(6);
  row->addWidget(new SettingsSymbolView(symbol, ToQColor(palette.text().text), 14, button));
  QLabel* text = PlainLabel(title, button);
  text->setFont(FontUI());
  SetTextColour(text, ToQColor(palette.text().text));
  row->addWidget(text);
  button->setAccessibleName(title);
  // QPushButton works out its size hint from its own text and icon and ignores this layout, so
  // without a minimum the row could be cut off. The hint is read once, so this must come after the
  // label has its font and is in the row.
  button->setMinimumSize(row->sizeHint());
  button->setStyleSheet(QString("QPushButton{background:%1;border:1px solid %2;border-radius:6px}")
                            .arg(ToQColor(palette.surface().bgAlt).name(),
                                 ToQColor(palette.text().border).name(QColor::HexArgb)));
  // The lambda keeps the bare pointer, so the address must outlive the button, as the string
  // literals above do.
  QObject::connect(button, &QPushButton::clicked, button, [address] {
    QUrl url(QString::fromUtf8(address));
    if (url.isValid()) QDesktopServices::openUrl(url);
  });
  return button;
}

}  // namespace

AboutPane::AboutPane(const QString& version, QWidget* parent) : QWidget(parent) {
  ThemePalette palette = ThemePalette::of(parent);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(new PaneTitle(tr("About"), {}, this));

  auto* app = new SettingsGroup(tr("Application"), this);
  auto* block = new QWidget(app);
  auto* row = new QHBoxLayout(block);
  row->setContentsMargins(14, 12, 14, 12);
  row->setSpacing(12);
  row->addWidget(new SettingsSymbolView("shield.lefthalf.filled", ToQColor(tokens::kAccentBlue), 32, block), 0,
                 Qt::AlignTop);
  auto* lines = new QVBoxLayout;
  lines->setSpacing(2);
  QLabel* name = PlainLabel(QStringLiteral("Orvane"), block);
  name->setFont(FontUI(QFont::DemiBold));
  SetTextColour(name, ToQColor(palette.text().text));
  lines->addWidget(name);
  // An empty version gives "Version unknown", while "3.2" would give "Version 3.2".
  version_ = PlainLabel(tr("Version ") + (version.isEmpty() ? QStringLiteral("unknown") : version), block);
  QLabel* notice = PlainLabel(QStringLiteral("\u00a9 Brantova. All rights reserved."), block);
  for (QLabel* l : {version_, notice}) {
    l->setFont(FontSmall());
    SetTextColour(l, ToQColor(palette.text().textDim));
    lines->addWidget(l);
  }
  row->addLayout(lines, 1);
  app->addRow(block);
  column->addWidget(app);

  auto* links = new QHBoxLayout;
  links->setSpacing(8);
  links->addWidget(LinkButton(tr("Visit our Website"), "safari", kHomePage, this));
  links->addWidget(LinkButton(tr("Contact Us"), "envelope", kContact, this));
  links->addWidget(LinkButton(tr("Acknowledgments"), "doc.text", kAcknowledgments, this));
  links->addStretch();
  column->addLayout(links);
  column->addStretch();
}

// Returns the whole line with its prefix, not the bare version.
QString AboutPane::versionLine() const { return version_->text(); }

}  // namespace vantorell::menu
