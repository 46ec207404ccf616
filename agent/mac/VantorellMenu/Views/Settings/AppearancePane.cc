/*
 * Builds the settings page for colour scheme and density, with a small sample card that shows the
 * chosen density at once. Both selectors start from the preferences and write a new choice
 * straight back, with no apply step. The density handler then updates the card, after the store
 * has taken the value. The handlers hold the preferences by reference, so the store must outlive
 * the page.
 */
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "VantorellMenu/Preferences/PreferencesStore.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Atoms/SegmentedTab.h"
#include "VantorellMenu/Views/Settings/SettingsBlocks.h"
#include "VantorellMenu/Views/Settings/SettingsPanes.h"

namespace vantorell::menu {
namespace {

// The fixed sample event; its spacing follows the density.
class DensityPreview : public QWidget {
 public:
  // Leaves the outer column's margins and spacing to setCompact, which must follow before the card
  // is shown. Label colours are read here once, while paintEvent looks up the background at each
  // paint.
  explicit DensityPreview(QWidget* parent) : QWidget(parent) {
    ThemePalette palette = ThemePalette::of(parent);
    auto* column = new QVBoxLayout(this);
    auto* health = new QHBoxLayout;
    health->setSpacing(6);
    auto* dot = new QLabel(this);
    dot->setFixedSize(6, 6);
    // A radius of 3 on a 6 by 6 label makes a full circle.
    dot->setStyleSheet(QString("background:%1;border-radius:3px").arg(ToQColor(palette.semantic().ok).name()));
    health->addWidget(dot);
    QLabel* pid = PlainLabel(QStringLiteral("Healthy \u00b7 pid 1241"), this);
    pid->setFont(FontMonoBody());
    SetTextColour(pid, ToQColor(palette.text().textDim));
    health->addWidget(pid);
    health->addStretch();
    column->addLayout(health);
    QLabel* path = PlainLabel(QStringLiteral("/Users/me/.ssh/id_rsa"), this);
    QFont mono = FontMonoBody();
    mono.setWeight(QFont::Medium);
    path->setFont(mono);
    SetTextColour(path, ToQColor(palette.text().text));
    column->addWidget(path);
    QLabel* deny = PlainLabel(QStringLiteral("DENY"), this);
    deny->setFont(SystemFont(9, QFont::Bold));
    deny->setStyleSheet(QString("color:%1;background:%2;border-radius:3px;padding:1px 6px")
                            .arg(ToQColor(palette.semantic().bad).name(),
                                 ToQColor(palette.semantic().bad, 0.12).name(QColor::HexArgb)));
    auto* badge = new QHBoxLayout;
    badge->setSpacing(4);
    badge->addWidget(deny);
    // The stretch takes the spare width, so the badge stays as wide as its word and padding.
    badge->addStretch();
    column->addLayout(badge);
  }
  // Compact gives 6 between the rows and 10 around them, otherwise 10 and 14. The cast relies on
  // the constructor having installed a QVBoxLayout, so the two must change together.
  void setCompact(bool compact) {
    auto* column = static_cast<QVBoxLayout*>(layout());
    column->setSpacing(compact ? 6 : 10);
    int pad = compact ? 10 : 14;
    column->setContentsMargins(pad, pad, pad, pad);
  }

 protected:
  // Draws the card's rounded background; Qt paints the child labels afterwards, on top of it.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 6, 6);
    p.fillPath(path, ToQColor(ThemePalette::of(this).surface().bgAlt));
  }
};

}  // namespace

AppearancePane::AppearancePane(const SettingsServices& services, QWidget* parent) : QWidget(parent) {
  PreferencesStore& prefs = *services.prefs;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(new PaneTitle(tr("Appearance"), {}, this));

  auto* theme = new SettingsGroup(tr("Theme"), this);
  // fromUtf8 gets a bare pointer here, so the mode's name must end in a null character.
  scheme_ = new SegmentedTab({{"system", "System"}, {"light", "Light"}, {"dark", "Dark"}},
                             QString::fromUtf8(AppearanceModeName(prefs.appearance()).data()), this);
  connect(scheme_, &SegmentedTab::selectionChanged, this, [&prefs](const QString& tag) {
    // A tag that names no mode leaves the preference as it was.
    if (auto mode = AppearanceModeFromName(tag.toStdString())) prefs.setAppearance(*mode);
  });
  theme->addRow(new SettingsRow(tr("Color scheme"), {}, scheme_, theme));
  column->addWidget(theme);

  auto* layoutGroup = new SettingsGroup(tr("Layout"), this);
  density_ = new SegmentedTab({{"comfortable", "Comfortable"}, {"compact", "Compact"}},
                              QString::fromStdString(prefs.density()), this);
  layoutGroup->addRow(new SettingsRow(tr("Density"), {}, density_, layoutGroup));
  auto* previewHolder = new QWidget(layoutGroup);
  auto* holderLayout = new QVBoxLayout(previewHolder);
  holderLayout->setContentsMargins(14, 9, 14, 9);
  auto* preview = new DensityPreview(previewHolder);
  preview->setCompact(prefs.density() == "compact");
  preview_ = preview;
  holderLayout->addWidget(preview);
  layoutGroup->addRow(previewHolder);
  connect(density_, &SegmentedTab::selectionChanged, this, [&prefs, preview](const QString& tag) {
    prefs.setDensity(tag.toStdString());
    // Read back from the store rather than from the tag, so the card shows the density the
    // preferences really hold.
    preview->setCompact(prefs.density() == "compact");
  });
  column->addWidget(layoutGroup);
  column->addStretch();
}

}  // namespace vantorell::menu
