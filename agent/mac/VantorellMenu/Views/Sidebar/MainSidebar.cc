/*
 * Shows the main window's sidebar from a MainSidebarModel. update compares the new model with the
 * stored one and, on a change, replaces the headings and rows, then sets and places the tip card.
 * A click runs the row's callback, which calls onSelect_ or onTool_; the sidebar does not move the
 * highlight itself, so that changes only when the owner passes a new model to update. Rows,
 * headings and card look their colours up again when their palette or parent changes.
 */
#include "VantorellMenu/Views/Sidebar/MainSidebar.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Atoms/RetireWidget.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"

namespace vantorell::menu {
namespace {

// The length is passed along because a string_view need not end in a null character.
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

// One clickable row: optional dot, symbol, label. The whole rectangle
// answers clicks; a disabled row ignores them and is drawn at 40 %.
class SidebarRow : public QWidget {
 public:
  SidebarRow(const QString& label, const QString& symbol, bool selected, bool dot, bool enabled,
             std::function<void()> onClick, QWidget* parent)
      : QWidget(parent), label_(label), selected_(selected), onClick_(std::move(onClick)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 5, 10, 5);
    row->setSpacing(8);
    if (dot) {
      auto* d = new QWidget(this);
      d->setObjectName("dirtyDot");
      d->setFixedSize(5, 5);
      d->setStyleSheet(QStringLiteral("background:%1;border-radius:2px;")
                           .arg(ToQColor(tokens::kAccentBlue).name()));
      row->addWidget(d, 0, Qt::AlignVCenter);
    }
    // The invalid colour is a placeholder; recolour sets the real one once the label exists too.
    icon_ = new SymbolView(symbol, QColor(), 12, this);
    icon_->setFixedWidth(16);
    row->addWidget(icon_, 0, Qt::AlignVCenter);
    text_ = PlainLabel(label, this);
    text_->setFont(SystemFont(12.5, selected ? QFont::DemiBold : QFont::Normal));
    row->addWidget(text_, 1, Qt::AlignVCenter);
    recolour();
    setEnabled(enabled);
    if (!enabled) {
      // The effect fades the whole row, including the dot, symbol and label inside it.
      auto* fade = new QGraphicsOpacityEffect(this);
      fade->setOpacity(0.4);
      setGraphicsEffect(fade);
    }
    setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
  }
  const QString& label() const { return label_; }
  void click() {
    // Qt already keeps mouse events from a disabled widget, but MainSidebar::clickRow calls this
    // directly, so the enabled state is tested here as well.
    if (isEnabled() && onClick_) onClick_();
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    // A release is delivered to the row where the press began even if the pointer has left it, so
    // the rectangle test lets the user cancel by dragging away. The callback may lead to a rebuild
    // that retires this row, so click comes last.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) click();
  }
  void changeEvent(QEvent* event) override {
    QWidget::changeEvent(event);
    // A new parent counts too, because the theme is looked up through the widget and may differ in
    // its new place.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) recolour();
  }
  void paintEvent(QPaintEvent*) override {
    if (!selected_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(ToQColor(ThemePalette::of(this).text().border));
    p.drawRoundedRect(QRectF(rect()), 5, 5);
  }

 private:
  void recolour() {
    if (!icon_ || !text_) return;  // still being built
    const ThemePalette theme = ThemePalette::of(this);
    icon_->setColor(selected_ ? ToQColor(tokens::kAccentBlue) : ToQColor(theme.text().textDim));
    SetTextColour(text_, ToQColor(theme.text().text));
  }

  QString label_;
  bool selected_;
  std::function<void()> onClick_;
  SymbolView* icon_ = nullptr;
  QLabel* text_ = nullptr;
};

// A section heading in the dimmed text colour of the scheme in effect.
class Heading : public QLabel {
 public:
  Heading(const QString& text, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setText(text);
    QFont f = SystemFont(10.5, QFont::DemiBold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
    setFont(f);
    setContentsMargins(10, 6, 10, 6);
    recolour();
  }

 protected:
  void changeEvent(QEvent* event) override {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) recolour();
  }

 private:
  void recolour() {
    const QColor dim = ToQColor(ThemePalette::of(this).text().textDim);
    // Setting the colour can itself raise a PaletteChange, which returns here through changeEvent;
    // the comparison ends that loop.
    if (palette().color(QPalette::WindowText) != dim) SetTextColour(this, dim);
  }
};

}  // namespace

MainSidebarTipCard::MainSidebarTipCard(QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);  // 10 inside the card, 6 around it
  column->setSpacing(4);
  title_ = PlainLabel(QString(), this);
  title_->setFont(SystemFont(11.5, QFont::DemiBold));
  body_ = PlainLabel(QString(), this);
  body_->setFont(SystemFont(11));
  body_->setWordWrap(true);
  column->addWidget(title_);
  column->addWidget(body_);
}

void MainSidebarTipCard::setTip(const SectionTip& tip) {
  title_->setText(Q(tip.title));
  body_->setText(Q(tip.body));
}

QString MainSidebarTipCard::title() const { return title_->text(); }
QString MainSidebarTipCard::body() const { return body_->text(); }

// Colours the two child labels and not the card itself, so it needs no guard against its own
// palette changes, unlike Heading.
void MainSidebarTipCard::recolour() {
  ThemePalette theme = ThemePalette::of(this);
  SetTextColour(title_, ToQColor(theme.text().text));
  SetTextColour(body_, ToQColor(theme.text().textDim));
}

void MainSidebarTipCard::showEvent(QShowEvent* event) {
  // The constructor sets no colours, so they are looked up here before the card is first seen.
  recolour();
  QWidget::showEvent(event);
}

void MainSidebarTipCard::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) recolour();
}

void MainSidebarTipCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(ToQColor(tokens::kAccentBlue, 0.1));
  // Drawn 6 inside the widget on each side, so a card 224 wide paints 212; the layout margin of 16
  // leaves 10 between that edge and the text.
  p.drawRoundedRect(QRectF(rect()).adjusted(6, 6, -6, -6), 8, 8);
}

MainSidebar::MainSidebar(std::function<void(MainSection)> onSelect,
                         std::function<void(MainSidebarModel::Tool)> onTool, QWidget* parent)
    : QWidget(parent), onSelect_(std::move(onSelect)), onTool_(std::move(onTool)) {
  setMinimumWidth(180);
  setMaximumWidth(240);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  // Holds the rows apart from the outer layout, so that update can clear column_ without touching
  // the stretch below. It stays empty until the first update.
  rows_ = new QWidget(this);
  column_ = new QVBoxLayout(rows_);
  column_->setContentsMargins(8, 12, 8, 12);
  column_->setSpacing(2);
  outer->addWidget(rows_);
  outer->addStretch(1);
  // The card floats over the bottom of the column; the rows keep no room for it.
  tip_ = new MainSidebarTipCard(this);
}

void MainSidebar::update(const MainSidebarModel& model) {
  // The window renders on every poll; rows are rebuilt only when they change.
  if (built_ && model == model_) return;
  // Lets the first call build the rows even when its model equals the default model_.
  built_ = true;
  model_ = model;
  RetireLayoutItems(column_);
  column_->addWidget(new Heading(QStringLiteral("WORKSPACE"), rows_));
  for (const MainSidebarModel::SectionRow& r : model.sections) {
    MainSection s = r.section;
    // The callback takes s by value because r refers to the caller's model. Capturing this is
    // sound, as the row is a descendant of the sidebar.
    column_->addWidget(new SidebarRow(Q(Label(s)), Q(IconSystemName(s)), r.selected, r.dirtyDot, true,
                                      [this, s] {
                                        // Clicking the selected section changes nothing.
                                        bool already = false;
                                        for (const auto& row : model_.sections) {
                                          if (row.section == s) already = row.selected;
                                        }
                                        if (!already && onSelect_) onSelect_(s);
                                      },
                                      rows_));
  }
  if (model.showTools) {
    column_->addSpacing(18);
    column_->addWidget(new Heading(QStringLiteral("TOOLS"), rows_));
    for (const MainSidebarModel::ToolRow& t : model.tools) {
      MainSidebarModel::Tool tool = t.tool;
      // A tool row has no selected state and no dot; t.enabled decides whether it answers clicks.
      column_->addWidget(new SidebarRow(QString::fromStdString(t.label), QString::fromStdString(t.symbol), false,
                                        false, t.enabled,
                                        [this, tool] {
                                          if (onTool_) onTool_(tool);
                                        },
                                        rows_));
    }
  }
  tip_->setTip(model.tip);
  // Comes after setTip, because the card's height depends on how the new text wraps.
  placeTip();
  // Qualified because update(const MainSidebarModel&) hides the base class's repaint request.
  QWidget::update();
}

QStringList MainSidebar::visibleTexts() const {
  QStringList out;
  for (int i = 0; i < column_->count(); ++i) {
    QWidget* w = column_->itemAt(i)->widget();
    // The spacing above the tools is a layout item without a widget.
    if (!w) continue;
    // SidebarRow declares no Q_OBJECT, so qobject_cast cannot be used for it as it is for QLabel.
    if (auto* row = dynamic_cast<SidebarRow*>(w)) {
      out << row->label();
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
      out << label->text();
    }
  }
  return out;
}

// Clicks the first row with this label and returns at once, since the callback may rebuild the
// column being walked. True means that a row was found: a disabled row, or the section already
// selected, also gives true though no callback runs.
bool MainSidebar::clickRow(const QString& label) {
  for (int i = 0; i < column_->count(); ++i) {
    if (auto* row = dynamic_cast<SidebarRow*>(column_->itemAt(i)->widget()); row && row->label() == label) {
      row->click();
      return true;
    }
  }
  return false;
}

void MainSidebar::placeTip() {
  // Inset in the column as the rows are: 8 at the sides, 12 below (the card
  // adds its own 6 around what it paints).
  const int w = width() - 2 * kTipSideInset;
  // Negative when the layout's height does not depend on its width; the size hint serves then.
  // With the insets above, a sidebar of 240 by 600 and a card 90 high give x 8, y 600 - 12 - 90 =
  // 498 and width 224.
  int h = tip_->heightForWidth(w);
  if (h < 0) h = tip_->sizeHint().height();
  tip_->setGeometry(kTipSideInset, height() - kTipBottomInset - h, w, h);
  // The card overlaps rows_, so it is kept on top of its siblings.
  tip_->raise();
}

void MainSidebar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // No layout manages the card, so it has to be placed by hand whenever the size changes.
  placeTip();
}

void MainSidebar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The colour is looked up at each paint, so the background needs no recolour step of its own.
  p.fillRect(rect(), ToQColor(ThemePalette::of(this).surface().bgAlt));
}

}  // namespace vantorell::menu
