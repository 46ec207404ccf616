/*
 * Shows AI tools as a scrolling list in two groups, bundled and user-added, rebuilt from scratch
 * out of one Inputs value. AIToolsList::update is the hub: it stores the inputs, retires the old
 * content, builds a new widget tree and hands that to the scroll area. The builder helpers it
 * calls read inputs_ and parent their widgets to content_, so both must be set first. Clicks
 * travel the other way, from a row through its callbacks to the list's own, and change nothing on
 * screen until update runs again.
 */
#include "VantorellMenu/Views/Composites/AIToolsList.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include "VantorellMenu/Theme/KitText.h"
#include "VantorellMenu/Theme/SchemeFollower.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Atoms/Hairline.h"
#include "VantorellMenu/Views/Atoms/MenuOnClick.h"
#include "VantorellMenu/Views/Atoms/PillToggle.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Atoms/RetireWidget.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"

namespace vantorell::menu {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The tool's initial on an accent square, dimmed while the tool is off.
class ToolGlyph : public QWidget {
 public:
  ToolGlyph(const QString& title, bool enabled, QWidget* parent) : QWidget(parent), enabled_(enabled) {
    // Takes one whole character: a first character outside the 16-bit range is stored as two
    // units, and cutting it after one would leave half a character. The empty title is handled
    // first because at(0) needs a character to read. "agent" gives "A".
    initial_ = title.isEmpty() ? QString() : title.left(title.at(0).isHighSurrogate() ? 2 : 1).toUpper();
    setFixedSize(30, 30);
  }
  const QString& initial() const { return initial_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(ToQColor(tokens::kAccentBlue, enabled_ ? 1.0 : 0.45));
    p.drawRoundedRect(QRectF(rect()), 8, 8);
    QFont font = SystemFont(12, QFont::Bold);
    font.setStyleHint(QFont::Monospace);
    font.setFamily(QStringLiteral("monospace"));
    p.setFont(font);
    p.setPen(Qt::white);
    DrawKitText(p, rect(), Qt::AlignCenter, initial_);
  }

 private:
  bool enabled_;
  QString initial_;
};

// The user hint's dashed frame.
class DashedFrame : public QWidget {
 public:
  explicit DashedFrame(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(ToQColor(ThemePalette::of(this).text().border), 1, Qt::CustomDashLine);
    // Dash lengths count in pen widths, so with a pen of 1 these are 4 pixels drawn and 4 left
    // out.
    pen.setDashPattern({4, 4});
    p.setPen(pen);
    // The half-pixel inset centres the 1-pixel line inside the widget; on the bare rectangle half
    // of it would be clipped.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  }
};

// Makes the add button in one of two looks: filled for the hint of an empty user group, plain text
// under existing rows. In both, dirty disables it. The click is not connected here;
// AIToolsList::update does that for whichever button was built.
QAbstractButton* AddToolButton(bool prominent, bool dirty, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QStringLiteral("addTool"));
  button->setText(QStringLiteral("Add an AI tool"));
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  button->setFont(FontSmall());
  button->setCursor(Qt::PointingHandCursor);
  const ThemePalette theme = ThemePalette::of(parent);
  // The plus is painted into a pixmap, which the style sheet's text colour does not reach, so the
  // colour is settled here for both the icon and the plain look's text.
  const QColor colour =
      prominent ? QColor(Qt::white) : (dirty ? ToQColor(theme.text().textFaint) : ToQColor(tokens::kAccentBlue));
  QPixmap plus(12, 12);
  plus.fill(Qt::transparent);
  {
    // The inner scope ends the painter before the pixmap is copied into the icon; a pixmap should
    // not be copied while it is still being painted on.
    QPainter p(&plus);
    PaintSymbol(p, Icons::plus, QRectF(0, 0, 12, 12), colour);
  }
  button->setIcon(QIcon(plus));
  if (prominent) {
    button->setStyleSheet(QStringLiteral("QToolButton { background: %1; color: white; border-radius: 6px; "
                                         "padding: 4px 10px; } QToolButton:disabled { background: %2; }")
                              .arg(ToQColor(tokens::kAccentBlue).name(QColor::HexArgb),
                                   ToQColor(tokens::kAccentBlue, 0.4).name(QColor::HexArgb)));
  } else {
    button->setAutoRaise(true);
    button->setStyleSheet(
        QStringLiteral("QToolButton { color: %1; border: none; padding: 0; }").arg(colour.name(QColor::HexArgb)));
  }
  button->setEnabled(!dirty);
  return button;
}

}  // namespace

// --- One row ---------------------------------------------------------------

QString AIToolsRowView::subtitle(const AIToolsRow& row) {
  return row.isVendor() ? QStringLiteral("Bundled with Orvane \u00b7 matches ") + Q(row.name)
                        : QStringLiteral("Added by you");
}

// Builds the whole row once from the given values; there is no way to refresh it in place, so a
// changed tool needs a new row. The callbacks are used only when editable is true: otherwise the
// row gets no switch, lock or menu.
AIToolsRowView::AIToolsRowView(const AIToolsRow& row, bool editable, Callbacks callbacks, QWidget* parent)
    : QWidget(parent), row_(row) {
  setObjectName(QStringLiteral("aiToolRow"));
  setProperty("rowId", Q(row.id()));
  const ThemePalette theme = ThemePalette::of(parent);
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  // Everything but the bottom hairline fades with a switched-off row.
  auto* body = new QWidget(this);
  outer->addWidget(body);
  if (!row.enabled) {
    auto* fade = new QGraphicsOpacityEffect(body);
    // The glyph also dims itself, so on a switched-off row its square ends up at about 0.45 * 0.72
    // = 0.32 opacity.
    fade->setOpacity(0.72);
    body->setGraphicsEffect(fade);
  }
  auto* line = new QHBoxLayout(body);
  line->setContentsMargins(16, 10, 16, 10);
  line->setSpacing(12);
  line->addWidget(new ToolGlyph(Q(row.title), row.enabled, body), 0, Qt::AlignVCenter);

  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  auto* titleLine = new QHBoxLayout();
  titleLine->setSpacing(8);
  QLabel* title = PlainLabel(Q(row.title), SystemFont(13, QFont::DemiBold), ToQColor(theme.text().text), body);
  title->setObjectName(QStringLiteral("title"));
  titleLine->addWidget(title);
  auto* badge = new QHBoxLayout();
  badge->setSpacing(3);
  if (row.isVendor()) {
    badge->addWidget(new SymbolView(QStringLiteral("checkmark.seal.fill"), ToQColor(tokens::kAccentBlue), 10, body));
    badge->addWidget(
        PlainLabel(QStringLiteral("Verified"), SystemFont(9, QFont::DemiBold), ToQColor(tokens::kAccentBlue), body));
  } else {
    badge->addWidget(PlainLabel(QStringLiteral("Added by you"), SystemFont(9, QFont::DemiBold),
                                ToQColor(theme.text().textFaint), body));
  }
  titleLine->addLayout(badge);
  // Picks the faint count over the live one. With sessionsKnown and sessionsCut both true, 0
  // sessions lands here, while 2 goes on to the branch with the dot. The label is dereferenced
  // without a test, so sessionsLabel() has to return a value for both cases of this condition; the
  // branch below does test it, and a row without a label shows no count.
  if (!row.sessionsKnown || (row.sessionsCut && row.sessions < 1)) {
    // No dot: nothing is known to run.
    QLabel* count = PlainLabel(Q(*row.sessionsLabel()), SystemFont(10.5), ToQColor(theme.text().textFaint), body);
    count->setObjectName(QStringLiteral("sessions"));
    titleLine->addWidget(count);
  } else if (std::optional<std::string> sessions = row.sessionsLabel()) {
    auto* live = new QHBoxLayout();
    live->setSpacing(4);
    auto* dot = new QLabel(body);
    dot->setFixedSize(6, 6);
    dot->setStyleSheet(
        QStringLiteral("background: %1; border-radius: 3px;").arg(ToQColor(theme.semantic().ok).name(QColor::HexArgb)));
    live->addWidget(dot, 0, Qt::AlignVCenter);
    QLabel* count = PlainLabel(Q(*sessions), SystemFont(10.5), ToQColor(theme.semantic().ok), body);
    count->setObjectName(QStringLiteral("sessions"));
    live->addWidget(count);
    titleLine->addLayout(live);
  }
  // Takes up the spare width, so that title, badge and count stay together at the left.
  titleLine->addStretch(1);
  texts->addLayout(titleLine);
  QLabel* sub = PlainLabel(subtitle(row), SystemFont(10.5), ToQColor(theme.text().textFaint), body);
  sub->setObjectName(QStringLiteral("subtitle"));
  texts->addWidget(sub);
  if (!row.enabled) {
    auto* warn = new QHBoxLayout();
    warn->setContentsMargins(0, 2, 0, 0);
    warn->setSpacing(5);
    const QColor colour = ToQColor(theme.semantic().warn);
    warn->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), colour, 9, body));
    QLabel* off = PlainLabel(QString::fromUtf8(kTrackingOff), SystemFont(10.5), colour, body);
    off->setObjectName(QStringLiteral("trackingOff"));
    warn->addWidget(off);
    warn->addStretch(1);
    texts->addLayout(warn);
  }
  line->addLayout(texts, 1);

  if (editable) {
    // The switch starts from the row's state and is put back to it after a click, so it shows what
    // the groups say and not what was asked for.
    toggle_ = new PillToggle(row.enabled, body);
    toggle_->setAccessibleName(Q(row.title));
    // The switch reports; the row redraws from the next groups.
    connect(toggle_, &QAbstractButton::clicked, this, [this, onToggle = callbacks.onToggle](bool on) {
      // A click has already flipped the switch by the time this runs. For an enabled tool, on is
      // false: the switch goes back to true, then onToggle(false) reports the wish. setChecked
      // does not emit clicked, so this cannot loop. Restoring comes first because the callback may
      // lead to an update that retires this row.
      toggle_->setChecked(row_.enabled);
      if (onToggle) onToggle(on);
    });
    line->addWidget(toggle_, 0, Qt::AlignVCenter);
    // A bundled tool shows a lock where a user's own tool has the menu to edit or remove it.
    if (row.isVendor()) {
      auto* lock = new SymbolView(QStringLiteral("lock.fill"), ToQColor(theme.text().textFaint), 12, body);
      SetPlainToolTip(lock, QString::fromUtf8(kLockTip));
      line->addWidget(lock, 0, Qt::AlignVCenter);
    } else {
      auto* more = new QToolButton(body);
      more->setObjectName(QStringLiteral("rowMenu"));
      more->setAutoRaise(true);
      more->setFixedWidth(28);
      more->setStyleSheet(QStringLiteral("QToolButton { border: none; } QToolButton::menu-indicator { image: none; }"));
      QPixmap dots(13, 13);
      dots.fill(Qt::transparent);
      {
        QPainter p(&dots);
        PaintSymbol(p, QStringLiteral("ellipsis"), QRectF(0, 0, 13, 13), ToQColor(theme.text().textDim));
      }
      more->setIcon(QIcon(dots));
      more->setAccessibleName(QStringLiteral("More"));
      auto* menu = new QMenu(more);
      // An action appears only if its callback is set, so the menu offers nothing that would do
      // nothing. The row is the context object, which disconnects the actions when the row is
      // destroyed.
      if (callbacks.onRename) menu->addAction(QStringLiteral("Edit\u2026"), this, callbacks.onRename);
      if (callbacks.onRemove) menu->addAction(QStringLiteral("Remove"), this, callbacks.onRemove);
      OpenMenuOnClick(more, menu);
      menuButton_ = more;
      line->addWidget(more, 0, Qt::AlignVCenter);
    }
  }
}

void AIToolsRowView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Looked up at every paint, unlike the label colours, which are fixed when the row is built.
  p.fillRect(BottomHairline(this), ToQColor(ThemePalette::of(this).text().border));
}

// --- The list --------------------------------------------------------------

AIToolsList::AIToolsList(Callbacks callbacks, QWidget* parent) : QScrollArea(parent), callbacks_(std::move(callbacks)) {
  setObjectName(QStringLiteral("aiToolsList"));
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Builds content from the default inputs, so the list has a widget from the start and
  // builtScheme_ is set before the follower that reads it is made.
  update(inputs_);
  // The rows take their colours when built.
  new SchemeFollower(this, [this] { return builtScheme_; }, [this] { update(inputs_); });
}

// Makes a group heading in capitals. extraTop adds to the 12 pixels above the text: the second
// group passes 14 and so stands 26 pixels below what precedes it.
QWidget* AIToolsList::groupLabel(const QString& text, int extraTop) {
  auto* holder = new QWidget(content_);
  auto* line = new QHBoxLayout(holder);
  line->setContentsMargins(16, 12 + extraTop, 16, 6);
  line->addWidget(PlainLabel(text.toUpper(), FontLabel(), ToQColor(ThemePalette::of(this).text().textFaint), holder));
  return holder;
}

// Stands in for both groups when update has no rules to show, with the title and text that the
// reason carries.
QWidget* AIToolsList::absenceNotice(const RulesAbsence& why) {
  const ThemePalette theme = ThemePalette::of(this);
  auto* holder = new QWidget(content_);
  holder->setObjectName(QStringLiteral("aiToolsAbsence"));
  auto* column = new QVBoxLayout(holder);
  column->setContentsMargins(16, 20, 16, 12);
  column->setSpacing(6);
  column->addWidget(PlainLabel(Q(why.title), SystemFont(12.5, QFont::Medium), ToQColor(theme.text().text), holder));
  QLabel* text = PlainLabel(Q(why.text), FontSmall(), ToQColor(theme.text().textDim), holder);
  text->setWordWrap(true);
  column->addWidget(text);
  return holder;
}

QWidget* AIToolsList::userHint() {
  const ThemePalette theme = ThemePalette::of(this);
  auto* holder = new QWidget(content_);
  auto* outside = new QVBoxLayout(holder);
  // The margins belong to an outer holder because DashedFrame draws along its own edge; set on the
  // frame itself they would only move the text.
  outside->setContentsMargins(16, 0, 16, 0);
  auto* frame = new DashedFrame(holder);
  frame->setObjectName(QStringLiteral("userHint"));
  outside->addWidget(frame);
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(8);
  QLabel* ask = PlainLabel(QStringLiteral("Using an AI tool we don't support yet?"), SystemFont(12.5, QFont::Medium),
                           ToQColor(theme.text().text), frame);
  column->addWidget(ask, 0, Qt::AlignHCenter);
  QLabel* why =
      PlainLabel(QStringLiteral("Add it so Orvane can watch it too. Your additions stay on this Mac and survive app "
                                "updates."),
                 FontSmall(), ToQColor(theme.text().textDim), frame);
  why->setWordWrap(true);
  why->setAlignment(Qt::AlignHCenter);
  // Wraps to its own width; an aligned item gets no height-for-width, so
  // the height is set from it.
  why->setFixedWidth(360);
  // Word wrap has to be on and the font set by now, since both decide the height a label reports
  // for a width.
  why->setMinimumHeight(why->heightForWidth(360));
  column->addWidget(why, 0, Qt::AlignHCenter);
  // A list that cannot be edited still shows the hint text, but without a button, and addButton_
  // stays null.
  if (inputs_.editable) {
    auto* add = new QWidget(frame);
    auto* addColumn = new QVBoxLayout(add);
    addColumn->setContentsMargins(0, 0, 0, 0);
    addColumn->setSpacing(4);
    addButton_ = AddToolButton(true, inputs_.isDirty, add);
    addColumn->addWidget(addButton_, 0, Qt::AlignHCenter);
    if (inputs_.isDirty) {
      addColumn->addWidget(
          PlainLabel(QString::fromUtf8(kSaveFirst), SystemFont(10.5), ToQColor(theme.text().textFaint), add), 0,
          Qt::AlignHCenter);
    }
    // The tip is on the wrapper, so it covers the note under the button as well as the button.
    SetPlainToolTip(add, inputs_.isDirty ? QString::fromUtf8(kSaveFirstTip) : QString());
    column->addWidget(add, 0, Qt::AlignHCenter);
  }
  return holder;
}

// The plain add button for a user group that already has rows. update calls it only for an
// editable list, so unlike userHint it does not test for that.
QWidget* AIToolsList::addUnderRows() {
  const ThemePalette theme = ThemePalette::of(this);
  auto* add = new QWidget(content_);
  auto* column = new QVBoxLayout(add);
  column->setContentsMargins(16, 8, 16, 12);
  column->setSpacing(2);
  addButton_ = AddToolButton(false, inputs_.isDirty, add);
  column->addWidget(addButton_, 0, Qt::AlignLeft);
  if (inputs_.isDirty) {
    column->addWidget(
        PlainLabel(QString::fromUtf8(kSaveFirst), SystemFont(10.5), ToQColor(theme.text().textFaint), add));
  }
  SetPlainToolTip(add, inputs_.isDirty ? QString::fromUtf8(kSaveFirstTip) : QString());
  return add;
}

QWidget* AIToolsList::footer() {
  const QColor faint = ToQColor(ThemePalette::of(this).text().textFaint);
  auto* row = new QWidget(content_);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(16, 10, 16, 10);
  line->setSpacing(8);
  line->addWidget(new SymbolView(QStringLiteral("lock.fill"), faint, 10, row), 0, Qt::AlignVCenter);
  line->addWidget(
      PlainLabel(QStringLiteral("Additions never leave this Mac. Orvane is zero-telemetry."), FontSmall(), faint, row));
  line->addStretch(1);
  return row;
}

// Callers may pass inputs_ itself, as the constructor and the scheme follower do, so the
// assignment must cope with the same object on both sides. On the first call there is no widget to
// take, and RetireWidget is handed null.
void AIToolsList::update(const Inputs& inputs) {
  inputs_ = inputs;
  // Cleared before the old content goes, so it cannot keep pointing at a retired button; a builder
  // sets it again if this build has one.
  addButton_ = nullptr;
  // A gesture of the old content may be what asked for this update: it goes
  // once that gesture has returned.
  RetireWidget(takeWidget());
  // Built inside the list, so the rows take the colours of the window's scheme.
  content_ = new QWidget(this);
  // Kept for the SchemeFollower, which reads back the scheme these rows were built in.
  builtScheme_ = ThemePalette::of(this).scheme();
  content_->setObjectName(QStringLiteral("aiToolsContent"));
  content_->setAutoFillBackground(true);
  QPalette pal = content_->palette();
  pal.setColor(QPalette::Window, ToQColor(ThemePalette::of(this).surface().bg));
  content_->setPalette(pal);
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // This path leaves early but still has to call setWidget, or the list would stay blank. It makes
  // no add button, so there is nothing to connect.
  if (inputs_.absent) {
    // Which tools are tracked and which the user added is in the saved
    // rules: without them no row would say the truth.
    column->addWidget(absenceNotice(*inputs_.absent));
    column->addWidget(footer());
    column->addStretch(1);
    setWidget(content_);
    return;
  }
  // Only a warning line above the groups: the rows are still built, each with its own session
  // label.
  if (inputs_.sessionsNotKnown) {
    QLabel* why = PlainLabel(Q(*inputs_.sessionsNotKnown), FontSmall(),
                             ToQColor(ThemePalette::of(this).semantic().warn), content_);
    why->setObjectName(QStringLiteral("sessionsNotKnown"));
    why->setWordWrap(true);
    why->setContentsMargins(16, 8, 16, 0);
    column->addWidget(why);
  }
  column->addWidget(groupLabel(QStringLiteral("Verified by Orvane"), 0));
  if (inputs_.groups.vendor.empty()) {
    QLabel* none = PlainLabel(QStringLiteral("No bundled AI tools apply to this Mac."), FontSmall(),
                              ToQColor(ThemePalette::of(this).text().textFaint), content_);
    none->setContentsMargins(16, 8, 16, 8);
    column->addWidget(none);
  }
  for (const AIToolsRow& row : inputs_.groups.vendor) {
    AIToolsRowView::Callbacks cb;
    // The name is captured by value because the next update replaces the groups that row refers
    // to, while the old row may still be finishing its click. callbacks_ is read at the click, not
    // at the build.
    cb.onToggle = [this, name = row.name](bool on) {
      if (callbacks_.onToggleVendor) callbacks_.onToggleVendor(name, on);
    };
    column->addWidget(new AIToolsRowView(row, inputs_.editable, std::move(cb), content_));
  }
  column->addWidget(groupLabel(QStringLiteral("Added by you"), 14));
  // An empty group gets the hint with its own add button, a filled one gets the button under its
  // rows, so one build makes at most one.
  if (inputs_.groups.user.empty()) {
    column->addWidget(userHint());
  } else {
    for (const AIToolsRow& row : inputs_.groups.user) {
      AIToolsRowView::Callbacks cb;
      cb.onToggle = [this, name = row.name](bool on) {
        if (callbacks_.onToggleUser) callbacks_.onToggleUser(name, on);
      };
      if (inputs_.editable) {
        // Captures a copy of the whole row, so the receiver gets the tool as it was when this
        // content was built.
        cb.onRename = [this, row] {
          if (callbacks_.onRename) callbacks_.onRename(row);
        };
        cb.onRemove = [this, row] {
          if (callbacks_.onRemove) callbacks_.onRemove(row);
        };
      }
      column->addWidget(new AIToolsRowView(row, inputs_.editable, std::move(cb), content_));
    }
    if (inputs_.editable) column->addWidget(addUnderRows());
  }
  column->addWidget(footer());
  // Takes the height left over when the rows do not fill the view, so they stay at the top instead
  // of spreading out.
  column->addStretch(1);
  // One connection serves either look of the button. Each build makes a new button, so connections
  // do not pile up over updates.
  if (addButton_) {
    connect(addButton_, &QAbstractButton::clicked, this, [this] {
      if (callbacks_.onAdd) callbacks_.onAdd();
    });
  }
  // Comes last because a scroll area expects the widget's layout to be in place already; it also
  // takes ownership of content_.
  setWidget(content_);
}

QList<AIToolsRowView*> AIToolsList::rowViews() const {
  // Searches only the current content, so rows already retired are not returned. The pointers are
  // good until the next update; do not keep them past it.
  return content_ ? content_->findChildren<AIToolsRowView*>() : QList<AIToolsRowView*>();
}

QStringList AIToolsList::visibleTexts() const {
  QStringList out;
  if (!content_) return out;
  // Goes by label text, not by whether a label is on screen. Button texts, tooltips and glyph
  // initials are not labels and are left out, and the text test drops the session dot, a label
  // with no text. Group headings come back in capitals.
  for (QLabel* label : content_->findChildren<QLabel*>()) {
    if (!label->text().isEmpty()) out << label->text();
  }
  return out;
}

}  // namespace vantorell::menu
