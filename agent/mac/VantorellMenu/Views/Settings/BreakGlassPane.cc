/*
 * Builds the settings page for break-glass sessions: two durations in minutes, two switches and a
 * red note. The controls start from the preferences, and their signals write a change straight
 * back, so there is nothing to apply. The page starts or ends no session itself; it just stores
 * values. The handlers hold the preferences by reference, so the store must outlive the page.
 */
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "VantorellMenu/Preferences/PreferencesStore.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Atoms/PillToggle.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Settings/SettingsSymbols.h"
#include "VantorellMenu/Views/Settings/SettingsBlocks.h"
#include "VantorellMenu/Views/Settings/SettingsPanes.h"

namespace vantorell::menu {
namespace {

// The red card that says what a pause means; always shown.
class DangerNote : public QWidget {
 public:
  explicit DangerNote(QWidget* parent) : QWidget(parent) {
    setObjectName("dangerNote");
    ThemePalette palette = ThemePalette::of(parent);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(10);
    // An empty label that reserves an 18 by 18 place in the row; paintEvent draws the symbol at
    // its geometry. Taking it out of the layout would leave the symbol without a position.
    auto* icon = new QLabel(this);
    icon->setFixedSize(18, 18);
    row->addWidget(icon, 0, Qt::AlignTop);
    icon_ = icon;
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    QLabel* title = PlainLabel(tr("Break-glass disables enforcement."), this);
    title->setFont(FontUI(QFont::DemiBold));
    SetTextColour(title, ToQColor(palette.text().text));
    texts->addWidget(title);
    QLabel* body = PlainLabel(tr("Anything an active AI agent does during a break-glass session is allowed and "
                                 "logged. Use only when you need to recover from a blocked state \u2014 not for "
                                 "routine work."),
                              this);
    body->setFont(FontSmall());
    // Without wrapping, the label would ask for the width of the whole text on one line and force
    // the page that wide.
    body->setWordWrap(true);
    SetTextColour(body, ToQColor(palette.text().textDim));
    texts->addWidget(body);
    row->addLayout(texts, 1);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    ThemePalette palette = ThemePalette::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // A pen of width 1 straddles its path, so the outline runs half a unit inside the widget. At
    // 200 by 80 the path goes from 0.5 to 199.5 and from 0.5 to 79.5; the stroke then reaches
    // exactly 0 to 200 and 0 to 80 and is not clipped.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    p.fillPath(path, ToQColor(palette.semantic().bad, 0.1));
    p.setPen(QPen(ToQColor(palette.semantic().bad, 0.3), 1));
    p.drawPath(path);
    // The label is a direct child, so its geometry is already in the coordinates this painter
    // uses.
    PaintSettingsSymbol(p, QStringLiteral("shield.lefthalf.filled"), QRectF(icon_->geometry()),
                ToQColor(palette.semantic().bad));
  }

 private:
  QLabel* icon_;
};

}  // namespace

BreakGlassPane::BreakGlassPane(const SettingsServices& services, QWidget* parent) : QWidget(parent) {
  PreferencesStore& prefs = *services.prefs;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(new PaneTitle(tr("Break-glass"), {}, this));

  auto* session = new SettingsGroup(tr("Session defaults"), this);
  // The store supplies the bounds as well as the start value, so the limits are defined in one
  // place.
  defaultDuration_ = new SettingsStepper(prefs.bgDefaultDuration(), PreferencesStore::kBgDefaultDurationMin,
                                         PreferencesStore::kBgDefaultDurationMax, tr("min"), this);
  connect(defaultDuration_, &SettingsStepper::valueChanged, this,
          [&prefs](int64_t v) { prefs.setBgDefaultDuration(v); });
  session->addRow(new SettingsRow(tr("Default duration"), {}, defaultDuration_, session));
  maxSession_ = new SettingsStepper(prefs.bgMaxSession(), PreferencesStore::kBgMaxSessionMin,
                                     PreferencesStore::kBgMaxSessionMax, tr("min"), this);
  connect(maxSession_, &SettingsStepper::valueChanged, this, [&prefs](int64_t v) { prefs.setBgMaxSession(v); });
  session->addRow(new SettingsRow(tr("Maximum session"), {}, maxSession_, session));
  column->addWidget(session);

  auto* security = new SettingsGroup(tr("Security"), this);
  requireTouchID_ = new PillToggle(prefs.bgRequireTouchID(), this);
  // Connected after the switch has its start value, so building the page writes nothing. Unlike
  // clicked, toggled also fires when code changes the state, so a later setChecked would write the
  // preference too.
  connect(requireTouchID_, &QAbstractButton::toggled, this, [&prefs](bool on) { prefs.setBgRequireTouchID(on); });
  security->addRow(new SettingsRow(tr("Require Touch ID"), {}, requireTouchID_, security));
  auditLog_ = new PillToggle(prefs.bgAuditLog(), this);
  connect(auditLog_, &QAbstractButton::toggled, this, [&prefs](bool on) { prefs.setBgAuditLog(on); });
  security->addRow(new SettingsRow(tr("Local audit log"), {}, auditLog_, security));
  column->addWidget(security);

  column->addWidget(new DangerNote(this));
  column->addStretch();
}

}  // namespace vantorell::menu
