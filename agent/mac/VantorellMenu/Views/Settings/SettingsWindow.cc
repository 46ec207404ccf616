/*
 * Runs the settings window: a sidebar of panes with a daemon status card, and a scroll area
 * holding the selected pane. A click goes through SettingsSidebar::clickRow(), which moves the
 * highlight and emits selected(); the window answers with showPane(), which builds a new pane and
 * retires the old one. A scheme change restyles the sidebar and rebuilds the pane the same way.
 * The status card follows the status model on its own. Both the status model and the preferences
 * store are dereferenced without a check, so the services must supply them.
 */
#include "VantorellMenu/Views/Settings/SettingsWindow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include "VantorellMenu/Preferences/PreferencesStore.h"
#include "VantorellMenu/Theme/SchemeFollower.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/ViewModels/StatusViewModel.h"
#include "VantorellMenu/Views/Atoms/Hairline.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Atoms/RetireWidget.h"
#include "VantorellMenu/Views/Settings/SettingsPanes.h"
#include "VantorellMenu/Views/Settings/SettingsSymbols.h"

namespace vantorell::menu {

// The sidebar also uses these titles as the object names of its rows, so a changed title changes
// the name a row is found by.
QString SettingsPaneTitle(SettingsPane pane) {
  switch (pane) {
    case SettingsPane::appearance: return QStringLiteral("Appearance");
    case SettingsPane::general: return QStringLiteral("General");
    case SettingsPane::breakglass: return QStringLiteral("Break-glass");
    case SettingsPane::privacy: return QStringLiteral("Privacy");
    case SettingsPane::about: return QStringLiteral("About");
  }
  return {};
}

// "gear", "shield" and "info.circle" are drawn by the settings window's own symbol code; "eye" and
// "doc.text" fall through to PaintSymbol().
QString SettingsPaneSymbol(SettingsPane pane) {
  switch (pane) {
    case SettingsPane::appearance: return QStringLiteral("eye");
    case SettingsPane::general: return QStringLiteral("gear");
    case SettingsPane::breakglass: return QStringLiteral("shield");
    case SettingsPane::privacy: return QStringLiteral("doc.text");
    case SettingsPane::about: return QStringLiteral("info.circle");
  }
  return {};
}

namespace {

// A sidebar row: the whole rectangle takes the click; the selected one is
// drawn on a rounded highlight.
class SidebarRow : public QWidget {
 public:
  // The callback is called without a check, so it must not be empty.
  SidebarRow(std::function<void()> onClick, QWidget* parent) : QWidget(parent), onClick_(std::move(onClick)) {
    setCursor(Qt::PointingHandCursor);
  }
  void setSelected(bool selected) {
    selected_ = selected;
    update();
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    // Acts on release and only inside the row, so pressing and then dragging off before letting go
    // cancels the click.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) onClick_();
  }
  void paintEvent(QPaintEvent*) override {
    if (!selected_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 6, 6);
    p.fillPath(path, ToQColor(ThemePalette::of(this).text().border));
  }

 private:
  std::function<void()> onClick_;
  bool selected_ = false;
};

// A filled circle in whatever colour was last stored. Setting colour does not repaint, so whoever
// changes it must also call update().
class Dot : public QWidget {
 public:
  explicit Dot(QWidget* parent) : QWidget(parent) { setFixedSize(7, 7); }
  QColor colour;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QRectF(rect()));
  }
};

}  // namespace

// The status model is kept by reference and read again at each restyle, so it must outlive the
// sidebar's use.
SettingsSidebar::SettingsSidebar(StatusViewModel& status, QWidget* parent) : QWidget(parent), status_(status) {
  setFixedWidth(196);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(10, 14, 10, 14);
  column->setSpacing(2);
  for (SettingsPane pane : kSettingsPanes) {
    auto* row = new SidebarRow([this, pane] { clickRow(pane); }, this);
    row->setObjectName(SettingsPaneTitle(pane));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 5, 8, 5);
    layout->setSpacing(8);
    // The symbol starts with an invalid colour; restyle(), called at the end of the constructor,
    // gives it the real one.
    auto* symbol = new SettingsSymbolView(SettingsPaneSymbol(pane), QColor(), 15, row);
    layout->addWidget(symbol);
    QLabel* title = PlainLabel(SettingsPaneTitle(pane), row);
    layout->addWidget(title);
    layout->addStretch();
    column->addWidget(row);
    rows_.push_back({pane, row, symbol, title});
  }
  // Takes up the free height, which holds the rows at the top and the status card at the bottom.
  column->addStretch();
  statusCard_ = new QWidget(this);
  statusCard_->setObjectName("statusCard");
  auto* card = new QHBoxLayout(statusCard_);
  card->setContentsMargins(10, 8, 10, 8);
  card->setSpacing(6);
  statusDot_ = new Dot(statusCard_);
  card->addWidget(statusDot_);
  statusText_ = PlainLabel({}, statusCard_);
  statusText_->setFont(FontSmall());
  QFont bold = statusText_->font();
  bold.setWeight(QFont::DemiBold);
  statusText_->setFont(bold);
  card->addWidget(statusText_);
  card->addStretch();
  column->addWidget(statusCard_);
  connect(&status_, &StatusViewModel::changed, this, [this] { refreshStatus(); });
  restyle();
  refreshStatus();
}

// Moves the highlight without emitting selected(), so the caller has to show the pane itself.
void SettingsSidebar::setSelection(SettingsPane pane) {
  selection_ = pane;
  restyle();
}

void SettingsSidebar::clickRow(SettingsPane pane) {
  // A click on the pane already selected stops here, so it is not rebuilt and keeps its state.
  if (pane == selection_) return;
  // The selection moves before the signal goes out, so a slot that asks for selection() gets the
  // new pane.
  setSelection(pane);
  emit selected(pane);
}

std::vector<QString> SettingsSidebar::titles() const {
  std::vector<QString> out;
  for (const Row& r : rows_) out.push_back(r.title->text());
  return out;
}

void SettingsSidebar::restyle() {
  ThemePalette palette = ThemePalette::of(this);
  for (const Row& r : rows_) {
    bool on = r.pane == selection_;
    // The cast holds because the constructor puts nothing but SidebarRow objects into rows_.
    static_cast<SidebarRow*>(r.widget)->setSelected(on);
    r.title->setFont(FontUI(on ? QFont::DemiBold : QFont::Normal));
    SetTextColour(r.title, ToQColor(palette.text().text));
    r.symbol->setColor(on ? ToQColor(tokens::kAccentBlue) : ToQColor(palette.text().textDim));
  }
  // The #statusCard selector limits the style to the card itself; a bare rule would also reach the
  // dot and label inside it.
  statusCard_->setStyleSheet(
      QString("#statusCard{background:%1;border-radius:8px}").arg(ToQColor(palette.surface().bg).name()));
  // The status colours come from the palette too, so a new scheme has to set them again.
  refreshStatus();
}

QString SettingsSidebar::statusLabel() const { return statusText_->text(); }
QColor SettingsSidebar::statusColor() const { return static_cast<Dot*>(statusDot_)->colour; }

void SettingsSidebar::refreshStatus() {
  const tokens::Semantic& s = ThemePalette::of(this).semantic();
  QString text;
  QColor colour;
  switch (status_.health()) {
    case DaemonHealth::healthy:
      text = tr("daemon running");
      colour = ToQColor(s.ok);
      break;
    case DaemonHealth::degraded:
      text = tr("daemon degraded");
      colour = ToQColor(s.warn);
      break;
    case DaemonHealth::offline:
      text = tr("daemon offline");
      colour = ToQColor(s.bad);
      break;
  }
  statusText_->setText(text);
  SetTextColour(statusText_, colour);
  // The dot holds the only stored copy of the status colour, which statusColor() reads back.
  static_cast<Dot*>(statusDot_)->colour = colour;
  statusDot_->update();
}

void SettingsSidebar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), ToQColor(ThemePalette::of(this).surface().bgAlt));
}

SettingsWindow::SettingsWindow(SettingsServices services, tokens::Scheme scheme, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), shownScheme_(scheme) {
  setObjectName("settings");
  setWindowTitle(tr("Settings"));
  setMinimumSize(720, 480);
  resize(820, 560);
  // The palette goes on before any child is made, because the sidebar and the panes read their
  // colours from it while being constructed.
  ThemePalette::apply(this, scheme);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  sidebar_ = new SettingsSidebar(*services_.status, this);
  row->addWidget(sidebar_);
  // The line between the sidebar and the panes.
  row->addWidget(new HairlineView(Qt::Vertical, this));
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // With the viewport's own fill off, the background painted by paintEvent() shows behind the
  // pane.
  scroll_->viewport()->setAutoFillBackground(false);
  row->addWidget(scroll_, 1);
  connect(sidebar_, &SettingsSidebar::selected, this, [this](SettingsPane pane) { showPane(pane); });
  // Called directly, since select() would do nothing if the sidebar already held this pane as
  // selected.
  showPane(SettingsPane::appearance);
  new SchemeFollower(this, [this] { return shownScheme_; }, [this] { followScheme(); });
}

// Goes the same way as a click, so the highlight and the pane change together and choosing the
// current pane does nothing.
void SettingsWindow::select(SettingsPane pane) { sidebar_->clickRow(pane); }

// Gives an empty string when the file was read. Otherwise the text depends on keptAs: empty means
// the file is still in its place, and a name means it has been set aside under that name.
QString SettingsWindow::unreadablePreferencesNotice(const PreferencesStore& prefs) {
  const std::optional<PreferencesStore::UnreadableFile>& file = prefs.unreadableFile();
  if (!file) return {};
  const QString why = QString::fromStdString(file->reason);
  if (file->keptAs.empty()) {
    return tr("Your settings could not be read (%1), so the defaults are shown. The file stays as it is until you "
              "change a setting; then it is kept beside the new one.")
        .arg(why);
  }
  // Both values go into one arg() call, which replaces the markers in a single pass; a "%2" inside
  // the reason would be shown as it stands.
  return tr("Your settings could not be read (%1), so the defaults were shown. The unreadable file is kept as %2.")
      .arg(why, QString::fromStdString(file->keptAs));
}

void SettingsWindow::followScheme() {
  // Updated first, because the follower is given this field as the scheme now shown.
  shownScheme_ = ThemePalette::of(this).scheme();
  // Selecting the same pane again is done for its restyle(). It emits nothing, so the pane is
  // rebuilt just once, by the call below.
  sidebar_->setSelection(sidebar_->selection());
  showPane(sidebar_->selection());
}

void SettingsWindow::showPane(SettingsPane pane) {
  auto* holder = new QWidget;
  auto* outer = new QHBoxLayout(holder);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* inner = new QWidget(holder);
  // Room beyond 620 goes to the stretch after it, so in a wide window the pane stays at the
  // leading edge.
  inner->setMaximumWidth(620);
  auto* innerLayout = new QVBoxLayout(inner);
  innerLayout->setContentsMargins(28, 24, 28, 24);
  outer->addWidget(inner, 1);
  outer->addStretch(0);
  // The previous pane may still be inside the event that chose the new one.
  RetireWidget(scroll_->takeWidget());
  // setWidget() would delete a widget still held by the scroll area, which is why the old one is
  // taken out first. The holder has no parent until this call, so it joins the window before the
  // pane is built inside it and looks up its colours.
  scroll_->setWidget(holder);
  // setWidget() turns the fill on; the window's alternate surface shows through.
  holder->setAutoFillBackground(false);
  // Asked for at each build, so the notice heads whichever pane is shown for as long as the store
  // reports an unreadable file.
  if (const QString notice = unreadablePreferencesNotice(*services_.prefs); !notice.isEmpty()) {
    QLabel* label = PlainLabel(notice, inner);
    label->setObjectName("unreadablePreferences");
    label->setWordWrap(true);
    label->setFont(FontSmall());
    label->setContentsMargins(0, 0, 0, 12);
    innerLayout->addWidget(label);
  }
  // The pane belongs to inner and goes away with its holder, so pane_ is only good until the next
  // showPane().
  switch (pane) {
    case SettingsPane::appearance: pane_ = new AppearancePane(services_, inner); break;
    case SettingsPane::general: pane_ = new GeneralPane(services_, inner); break;
    case SettingsPane::breakglass: pane_ = new BreakGlassPane(services_, inner); break;
    case SettingsPane::privacy: pane_ = new PrivacyPane(services_, inner); break;
    case SettingsPane::about: pane_ = new AboutPane(services_.appVersion, inner); break;
  }
  innerLayout->addWidget(pane_);
}

void SettingsWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), ToQColor(ThemePalette::of(this).surface().bgAlt));
}

}  // namespace vantorell::menu
