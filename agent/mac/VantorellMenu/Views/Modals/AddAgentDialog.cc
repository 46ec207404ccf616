/*
 * Drives a two-step sheet for adding a tool to monitoring: a list of candidate processes, then a
 * form with the display name for the one picked. Whether `selected_` holds a process decides the
 * step, and render() throws the shown step away and builds it anew from the members after each
 * change, so anything that must survive a redraw lives in a member and not in a widget. The
 * picker's lists feed the first step; pick() leads to the second, back() returns, and submit()
 * hands the choice to `onAdd_`, whose answer either closes the sheet through `onClose_` or redraws
 * the form with the failure.
 */
#include "VantorellMenu/Views/Modals/AddAgentDialog.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include "VantorellMenu/Models/AddAgentPick.h"
#include "VantorellMenu/Theme/SchemeFollower.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/ViewModels/AddAgentPickerViewModel.h"
#include "VantorellMenu/Views/Atoms/Hairline.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Atoms/RetireWidget.h"
#include "VantorellMenu/Views/Atoms/SpinnerView.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"
#include "VantorellMenu/Views/Atoms/TextFieldLook.h"
#include "VantorellMenu/Views/Modals/SheetFrame.h"

namespace vantorell::menu {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// A candidate: the whole row is the button; a hairline under it.
class CandidateButton : public QAbstractButton {
 public:
  explicit CandidateButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    // Hover tracking makes Qt repaint the row as the pointer enters and leaves; paintEvent reads
    // underMouse() and would otherwise keep a stale fill.
    setAttribute(Qt::WA_Hover);
    // A button's Button role would make its labels draw in ButtonText, not
    // in the colours they were given.
    setBackgroundRole(QPalette::Window);
  }

 protected:
  // The palette is looked up at each paint, so the row holds no colour of its own. The hover fill
  // and the hairline share one colour, so the line merges into a hovered row; a disabled row never
  // fills.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QColor border = ToQColor(ThemePalette::of(this).text().border);
    if (underMouse() && isEnabled()) p.fillRect(rect(), border);
    p.fillRect(BottomHairline(this), border);
  }
};

}  // namespace

AddAgentDialog::AddAgentDialog(AddAgentPickerViewModel* picker, OnAdd onAdd, std::function<void()> onClose,
                               QWidget* parent)
    : QDialog(parent), picker_(picker), onAdd_(std::move(onAdd)), onClose_(std::move(onClose)) {
  setObjectName(QStringLiteral("addAgent"));
  setWindowTitle(QStringLiteral("Add an AI tool"));
  PrepareSheet(this, 540);
  // The dialog takes ownership: the picker dies with it and must be neither null nor deleted
  // elsewhere while the sheet is open.
  picker_->setParent(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  // List changes redraw the first step alone. Rebuilding the form for them would replace the name
  // field under the user's cursor; back() renders from the picker's current state, so nothing that
  // arrived meanwhile is lost.
  connect(picker_, &AddAgentPickerViewModel::changed, this, [this] {
    if (!selected_) render();
  });
  // Covers Escape and other rejections. The Cancel buttons call `onClose_` directly and don't hide
  // the dialog themselves, so taking the sheet down is left to that callback.
  connect(this, &QDialog::rejected, this, [this] {
    if (onClose_) onClose_();
  });
  render();
  // A scheme switch while the sheet is open draws the shown step again.
  new SchemeFollower(this, [this] { return renderedScheme_; }, [this] { render(); });
  // Comes after the connection and the first render, so a change signalled during the load already
  // finds a listener and a step to replace.
  picker_->load();
}

// Often runs inside a click on a button of the step being replaced, so that step must not be
// destroyed on the spot. The field and button pointers are cleared because they point into the old
// step and the pick step sets neither.
void AddAgentDialog::render() {
  RetireWidget(step_);
  nameField_ = nullptr;
  addButton_ = nullptr;
  // Recorded at each build so that the scheme follower compares against the colours actually
  // drawn.
  renderedScheme_ = ThemePalette::of(this).scheme();
  // Has to exist before either builder runs, since both hang their widgets on `step_`.
  step_ = new QWidget(this);
  auto* column = new QVBoxLayout(step_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  if (selected_) {
    renderDescribe(column);
  } else {
    renderPick(column);
  }
  layout()->addWidget(step_);
  // Shown now rather than on a later turn, so the height below counts it.
  step_->show();
  // Set on the form alone, and again after each redraw of it, so typing can go on after a failed
  // add.
  if (nameField_) nameField_->setFocus();
  // The width is fixed; the height follows the step shown.
  FitSheetHeight(this);
}

QWidget* AddAgentDialog::candidateRow(const PickableProcess& process, QWidget* parent) {
  const ThemePalette theme = ThemePalette::of(this);
  auto* button = new CandidateButton(parent);
  button->setObjectName(QStringLiteral("candidate"));
  button->setProperty("processId", Q(process.id()));
  // A disabled button emits no click, so a monitored tool stays in the list but can't be chosen;
  // pick() checks the same flag again.
  button->setEnabled(!process.alreadyTracked);
  auto* row = new QHBoxLayout(button);
  row->setContentsMargins(16, 9, 16, 9);
  row->setSpacing(10);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  auto* nameLine = new QHBoxLayout();
  nameLine->setSpacing(6);
  // A monitored candidate is drawn at 0.55 of its colours.
  const double fade = process.alreadyTracked ? 0.55 : 1.0;
  nameLine->addWidget(
      PlainLabel(Q(process.name), SystemFont(13, QFont::Medium), ToQColor(theme.text().text, fade), button));
  if (process.aiLikely) {
    nameLine->addWidget(PlainLabel(QStringLiteral("AI-likely"), SystemFont(9, QFont::DemiBold),
                                   ToQColor(tokens::kAccentBlue, fade), button));
  }
  if (process.alreadyTracked) {
    nameLine->addWidget(PlainLabel(Q(AddAgentPick::trackedBadgeText(process)), SystemFont(9, QFont::DemiBold),
                                   ToQColor(theme.text().textFaint, fade), button));
  }
  nameLine->addStretch(1);
  texts->addLayout(nameLine);
  QLabel* path = PlainLabel(Q(process.exePath), SystemFont(10.5), ToQColor(theme.text().textFaint, fade), button);
  // Keeps a path that happens to contain markup from being read as rich text.
  path->setTextFormat(Qt::PlainText);
  path->setMaximumWidth(440);
  // Measured with the label's own font, so it must follow the label's creation. Cutting in the
  // middle keeps both the start of the path and the file name. In a 540 wide sheet the margins of
  // 16 leave 508, so 440 leaves 68 for the gap and the chevron.
  path->setText(path->fontMetrics().elidedText(Q(process.exePath), Qt::ElideMiddle, 440));
  texts->addWidget(path);
  row->addLayout(texts, 1);
  if (!process.alreadyTracked) {
    row->addWidget(new SymbolView(QStringLiteral("chevron.right"), ToQColor(theme.text().textFaint), 11, button));
  }
  // Lets clicks and hover on the texts and the chevron reach the button beneath. It walks the
  // children present at this moment, so anything added to the row later needs the same attribute.
  for (QWidget* child : button->findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
  button->setMinimumHeight(row->sizeHint().height());
  // The process is captured by value: the picker's vectors may change while this row is still on
  // screen.
  connect(button, &QAbstractButton::clicked, this, [this, process] { pick(process); });
  return button;
}

// Stacks whatever applies, top to bottom: load error, spinner, the two sections, the note on
// unlisted processes and the closing message. An error doesn't suppress rows that did load.
void AddAgentDialog::renderPick(QVBoxLayout* column) {
  const ThemePalette theme = ThemePalette::of(this);
  SheetParts parts = BuildSheet(
      static_cast<QDialog*>(this), column, QStringLiteral("Add an AI tool"),
      QStringLiteral(
          "Pick a running or recently-seen tool. Platform processes and already-monitored tools are hidden or "
          "marked."));
  // BuildSheet parents its widgets on the dialog; the step owns them.
  for (QLabel* l : {parts.title, parts.subtitle}) l->setParent(step_);
  parts.body->setContentsMargins(0, 0, 0, 0);

  // Created without a parent; the scroll area takes ownership in setWidget() below.
  auto* list = new QWidget();
  auto* items = new QVBoxLayout(list);
  items->setContentsMargins(0, 0, 0, 0);
  items->setSpacing(0);
  const AddAgentPickerViewModel& m = *picker_;
  if (m.loadError()) {
    QLabel* error = PlainLabel(Q(*m.loadError()), FontSmall(), ToQColor(theme.semantic().bad), list);
    error->setObjectName(QStringLiteral("loadError"));
    error->setContentsMargins(16, 8, 16, 8);
    items->addWidget(error);
  }
  // The spinner needs both lists empty: once a single process is known, a load in progress shows
  // the rows instead.
  if (m.loading() && m.running().empty() && m.recent().empty()) {
    auto* loading = new QWidget(list);
    auto* line = new QHBoxLayout(loading);
    line->setContentsMargins(16, 16, 16, 16);
    line->setSpacing(8);
    auto* spinner = new SpinnerView(loading);
    line->addWidget(spinner, 0, Qt::AlignVCenter);
    line->addWidget(
        PlainLabel(QStringLiteral("Listing processes\u2026"), FontSmall(), ToQColor(theme.text().textDim), loading));
    line->addStretch(1);
    items->addWidget(loading);
  }
  // An empty list adds no heading. `extraTop` widens the space above it: "Running now" gets 6 + 0
  // = 6, "Recently seen" 6 + 8 = 14, even when it is the first section shown.
  auto section = [&](const QString& title, const std::vector<PickableProcess>& processes, int extraTop) {
    if (processes.empty()) return;
    QLabel* label = PlainLabel(title.toUpper(), FontLabel(), ToQColor(theme.text().textFaint), list);
    label->setContentsMargins(16, 6 + extraTop, 16, 4);
    items->addWidget(label);
    for (const PickableProcess& p : processes) items->addWidget(candidateRow(p, list));
  };
  section(QStringLiteral("Running now"), m.running(), 0);
  section(QStringLiteral("Recently seen"), m.recent(), 8);
  if (m.moreNotShown()) {
    QLabel* more = PlainLabel(QString::fromUtf8(AddAgentPickerViewModel::kMoreNotShownMessage), FontSmall(),
                              ToQColor(theme.text().textDim), list);
    more->setObjectName(QStringLiteral("moreNotShown"));
    more->setWordWrap(true);
    more->setContentsMargins(16, 8, 16, 4);
    items->addWidget(more);
  }
  if (std::optional<std::string> closing =
          AddAgentPick::closingMessage(m.running(), m.recent(), m.loading(), m.loadError().has_value())) {
    // The inset is the holder's: a label's own contents margins are reset
    // when the style polishes it.
    auto* holder = new QWidget(list);
    auto* inset = new QVBoxLayout(holder);
    inset->setContentsMargins(16, 16, 16, 16);
    QLabel* note = PlainLabel(Q(*closing), FontSmall(), ToQColor(theme.text().textDim), holder);
    note->setObjectName(QStringLiteral("closingMessage"));
    note->setWordWrap(true);
    inset->addWidget(note);
    items->addWidget(holder);
  }
  auto* scroll = new QScrollArea(step_);
  scroll->setObjectName(QStringLiteral("candidates"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidgetResizable(true);
  scroll->setWidget(list);
  list->adjustSize();
  // The height comes from the finished list, so this must follow the last row added. When
  // listHeight() gives no value the maximum is used, and longer content scrolls inside it.
  scroll->setFixedHeight(AddAgentPick::listHeight(list->sizeHint().height()).value_or(AddAgentPick::kListMaxHeight));
  parts.body->addWidget(scroll);

  parts.buttons->addStretch(1);
  KitButton* cancel = DefaultButton(QStringLiteral("Cancel"), {}, step_);
  parts.buttons->addWidget(cancel);
  connect(cancel, &QAbstractButton::clicked, this, [this] {
    if (onClose_) onClose_();
  });
  // Moves the widget holding the button row onto the step, so that it goes away with the step and
  // doesn't stay behind on the dialog.
  parts.buttons->parentWidget()->setParent(step_);
}

// Needs `selected_` to be set. `process` refers into it, so the handlers connected here must not
// capture it: back() clears the value.
void AddAgentDialog::renderDescribe(QVBoxLayout* column) {
  const ThemePalette theme = ThemePalette::of(this);
  const PickableProcess& process = *selected_;
  SheetParts parts = BuildSheet(static_cast<QDialog*>(this), column, QStringLiteral("Add ") + Q(process.name),
                                QStringLiteral("Orvane will monitor this tool and its child processes on this Mac."));
  for (QLabel* l : {parts.title, parts.subtitle}) l->setParent(step_);
  parts.body->setSpacing(14);

  auto* fieldBlock = new QVBoxLayout();
  fieldBlock->setSpacing(5);
  QFont labelFont = FontSmall();
  labelFont.setWeight(QFont::Medium);
  fieldBlock->addWidget(PlainLabel(QStringLiteral("Display name"), labelFont, ToQColor(theme.text().textDim), step_));
  // Filled from `displayName_`, not from the process, so text typed before a redraw comes back.
  nameField_ = new QLineEdit(Q(displayName_), step_);
  nameField_->setObjectName(QStringLiteral("displayName"));
  nameField_->setPlaceholderText(Q(process.name));
  nameField_->setFont(FontMonoBody());
  nameField_->setFixedHeight(static_cast<int>(tokens::kButtonHeight));
  StyleTextField(nameField_, theme);
  // textEdited fires for the user's typing and not for text set by code, so building the field
  // never writes back to `displayName_`.
  connect(nameField_, &QLineEdit::textEdited, this, [this](const QString& t) { displayName_ = t.toStdString(); });
  fieldBlock->addWidget(nameField_);
  parts.body->addLayout(fieldBlock);

  // The icon is aligned to the top so it stays beside the first line when the text wraps.
  auto note = [&](const QString& symbol, const QString& text, const QColor& colour) {
    auto* line = new QHBoxLayout();
    line->setSpacing(6);
    line->addWidget(new SymbolView(symbol, colour, 11, step_), 0, Qt::AlignTop);
    QLabel* label = PlainLabel(text, SystemFont(11), colour, step_);
    label->setWordWrap(true);
    line->addWidget(label, 1);
    parts.body->addLayout(line);
  };
  const QColor dim = ToQColor(theme.text().textDim);
  note(QStringLiteral("lock.shield"),
       QStringLiteral("Orvane will capture this tool's code signature when you add it, so updates to the tool keep "
                      "working."),
       dim);
  // Stays through redraws, such as a scheme switch, until the next submit() or pick() clears the
  // flag.
  if (addFailed_) {
    // The daemon's or the policy's own words when they say why (slot markers,
    // a draft open, the service down); plain text.
    const QString line = addFailedReason_ ? Q(*addFailedReason_) : QString::fromUtf8(AddAgentPick::kAddFailed);
    QLabel* failed = PlainLabel(line, SystemFont(11), ToQColor(theme.semantic().bad), step_);
    failed->setObjectName(QStringLiteral("addFailed"));
    failed->setWordWrap(true);
    parts.body->addWidget(failed);
  }
  note(Icons::fingerprint, QStringLiteral("Adding requires Touch ID or your password."), dim);

  KitButton* backButton = DefaultButton(QStringLiteral("Back"), {}, step_);
  parts.buttons->addWidget(backButton);
  parts.buttons->addStretch(1);
  KitButton* cancel = DefaultButton(QStringLiteral("Cancel"), {}, step_);
  parts.buttons->addWidget(cancel);
  addButton_ = PrimaryButton(QStringLiteral("Add to monitored"), Icons::fingerprint, step_);
  // submit() redraws with `submitting_` set, which is how the button goes grey while an answer is
  // awaited.
  addButton_->setEnabled(!submitting_);
  parts.buttons->addWidget(addButton_);
  connect(backButton, &QAbstractButton::clicked, this, [this] { back(); });
  connect(cancel, &QAbstractButton::clicked, this, [this] {
    if (onClose_) onClose_();
  });
  connect(addButton_, &QAbstractButton::clicked, this, [this] { submit(); });
  parts.buttons->parentWidget()->setParent(step_);
}

// Starts the form afresh: the name returns to the process's own, dropping edits made for an
// earlier pick. The process is copied into `selected_` before render(), because the argument lives
// in the click handler of a row that render() retires.
void AddAgentDialog::pick(const PickableProcess& process) {
  if (process.alreadyTracked) return;
  displayName_ = process.name;
  addFailed_ = false;
  selected_ = process;
  render();
}

// Leaves the typed name and the failure flag alone, as pick() resets both before the form is seen
// again.
void AddAgentDialog::back() {
  selected_.reset();
  render();
}

// One request at a time: a second call before the answer returns at the guard. The flags are set
// before render() so the form shows the button disabled and no old failure.
void AddAgentDialog::submit() {
  if (!selected_ || submitting_) return;
  submitting_ = true;
  addFailed_ = false;
  render();
  QPointer<AddAgentDialog> self(this);
  auto answered = [self](bool added, std::optional<std::string> reason) {
    // The answer may come after the sheet is gone; the QPointer is null by then and the answer is
    // dropped.
    if (!self) return;
    self->submitting_ = false;
    if (added) {
      // Nothing may touch `self` after this call, since closing may delete the dialog.
      if (self->onClose_) self->onClose_();
      return;
    }
    // `selected_` and `displayName_` are untouched, so the redrawn form offers the same tool and
    // name for another try.
    self->addFailed_ = true;
    self->addFailedReason_ = std::move(reason);
    self->render();
  };
  // Called without a check, unlike `onClose_`, so the creator must supply it. State is complete by
  // this point, so an answer given before the call returns is handled too.
  onAdd_(selected_->selection, AddAgentPick::displayNameToSend(displayName_), std::move(answered));
}

// Returns the rows that can be picked, leaving monitored ones out; empty on the form step, which
// has no candidates. Searching `step_` and not the dialog keeps out rows of a step already
// retired.
QList<QAbstractButton*> AddAgentDialog::candidateButtons() const {
  QList<QAbstractButton*> out;
  if (!step_) return out;
  for (QAbstractButton* b : step_->findChildren<QAbstractButton*>(QStringLiteral("candidate"))) {
    if (b->isEnabled()) out << b;
  }
  return out;
}

// Takes label texts as displayed, so a long path appears in its shortened form. Rows scrolled out
// of view are included, since visibility isn't checked.
QStringList AddAgentDialog::visibleTexts() const {
  QStringList out;
  if (!step_) return out;
  for (QLabel* label : step_->findChildren<QLabel*>()) {
    if (!label->text().isEmpty()) out << label->text();
  }
  return out;
}

}  // namespace vantorell::menu
