/*
 * Draws the rule library sheet and sends its clicks to the view model. The view keeps no state
 * beyond the last Inputs it was given: each render throws away the old widgets and builds new ones
 * from them. A click runs one of the Actions, which the sheet has bound to its view model; the
 * model's changed signal leads to refresh, which collects fresh Inputs and renders again. Because
 * colours are written into the widgets as they are built, a scheme switch takes the same path with
 * the stored Inputs.
 */
#include "VantorellMenu/Views/Modals/RuleLibrarySheet.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "VantorellMenu/CtlClient/CtlClient.h"
#include "VantorellMenu/Theme/SchemeFollower.h"
#include "VantorellMenu/Theme/SchemePainters.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/ViewModels/PolicyViewModel.h"
#include "VantorellMenu/ViewModels/RuleLibrarySheetLayout.h"
#include "VantorellMenu/ViewModels/RuleLibraryViewModel.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Atoms/RetireWidget.h"

namespace vantorell::menu {
namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// The colour is fixed when the label is made, so a label made here follows a scheme switch only by
// being built again in render.
QLabel* Line(const std::string& text, const QColor& colour, QWidget* parent, bool wrap = true) {
  QLabel* label = PlainLabel(Q(text), parent);
  SetTextColour(label, colour);
  label->setWordWrap(wrap);
  return label;
}

// The style's own radio ring is drawn from the window colour made darker,
// which disappears on a dark sheet: the ring, the fill and the checked dot
// come from the kit's colours instead.
QString RadioStyle(const ThemePalette& theme) {
  // HexArgb keeps the alpha of each colour; the plain name() would drop it, and the 0.4 used for
  // the disabled accent would be lost.
  const QString text = ToQColor(theme.text().text).name(QColor::HexArgb);
  const QString dim = ToQColor(theme.text().textDim).name(QColor::HexArgb);
  const QString ring = ToQColor(theme.text().textFaint).name(QColor::HexArgb);
  const QString fill = ToQColor(theme.surface().bgRow).name(QColor::HexArgb);
  const QString dot = ToQColor(tokens::kWhite).name(QColor::HexArgb);
  const QString accent = ToQColor(tokens::kAccentBlue).name(QColor::HexArgb);
  const QString accentOff = ToQColor(tokens::kAccentBlue, 0.4).name(QColor::HexArgb);
  // A template filled in twice, with %1 as ring and %2 as dot. The dot reaches 0.38 of the way
  // from the centre to the edge, blends until 0.46 and is accent from there on.
  const QString checked =
      "QRadioButton::indicator:checked{border-color:%1;background:qradialgradient(cx:0.5,cy:0.5,radius:0.5,"
      "fx:0.5,fy:0.5,stop:0 %2,stop:0.38 %2,stop:0.46 %1,stop:1 %1)}";
  // The second copy becomes the disabled rule by swapping ":checked" for ":checked:disabled". It
  // is the more specific of the two, so a chosen but disabled radio gets the faded accent.
  return QString("QRadioButton{color:%1}QRadioButton:disabled{color:%2}"
                 "QRadioButton::indicator{width:14px;height:14px;border-radius:8px;border:1px solid %3;"
                 "background:%4}")
             .arg(text, dim, ring, fill) +
         QString(checked).arg(accent, dot) + QString(checked).arg(accentOff, dot).replace(":checked", ":checked:disabled");
}

}  // namespace

RuleLibraryView::RuleLibraryView(Actions actions, QWidget* parent) : QWidget(parent), actions_(std::move(actions)) {
  setObjectName("RuleLibraryView");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  // Draws the state before anything was loaded: addOn chosen but disabled, and no rows. It also
  // sets shownScheme_, which the follower below compares against.
  render(Inputs{});
  // A scheme switch draws everything again in the new colours.
  new SchemeFollower(this, [this] { return shownScheme_; }, [this] { render(inputs_); });
}

// Takes its Inputs by value, so callers may pass inputs_ itself: the copy is made before the
// member is overwritten.
void RuleLibraryView::render(Inputs inputs) {
  // Stored first, since the row builders and the click handlers read inputs_ and not the
  // parameter.
  inputs_ = std::move(inputs);
  // Its buttons call the model, which renders again before they return.
  RetireWidget(content_);
  content_ = new QWidget(this);
  layout()->addWidget(content_);
  const ThemePalette theme = ThemePalette::of(this);
  shownScheme_ = theme.scheme();
  const QColor text = ToQColor(theme.text().text);
  const QColor dim = ToQColor(theme.text().textDim);
  // One flag disables every control that changes something: fetch, the mode radios, the row
  // buttons and the panel's Remove. Either cause is enough, so unsaved edits block them even when
  // no request is running.
  const bool off = inputs_.dirty || inputs_.busy;
  // Points into inputs_, so it holds only until the next render replaces them. Null means that no
  // state has arrived yet.
  const RuleLibraryState* state = inputs_.state ? &*inputs_.state : nullptr;

  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);

  auto* header = new QHBoxLayout();
  QLabel* title = Line("Rule library", text, content_, false);
  QFont headline = FontLarge();
  headline.setWeight(QFont::DemiBold);
  title->setFont(headline);
  header->addWidget(title);
  header->addStretch();
  // Nothing that builds on the library's choices runs while they can't be read.
  const bool unreadable = state && state->unreadable;
  // Without a state the button stays usable, because unreadable can be true only when there is
  // one.
  KitButton* fetch = DefaultButton(tr("Get latest rules"), {}, content_);
  fetch->setObjectName("RuleLibrary.fetch");
  fetch->setEnabled(!off && !unreadable);
  // Every action is optional; an empty one makes its button do nothing instead of throwing.
  connect(fetch, &QAbstractButton::clicked, this, [this] {
    if (actions_.onFetch) actions_.onFetch();
  });
  header->addWidget(fetch);
  column->addLayout(header);

  QLabel* updated = Line(RuleLibraryCopy::lastUpdatedLine(state ? state->fetchedAt : "", inputs_.timeZone), dim,
                         content_);
  updated->setObjectName("RuleLibrary.lastUpdated");
  column->addWidget(updated);

  // A true flag implies a state, so both dereferences below hold.
  if (unreadable) {
    QLabel* warning =
        Line(RuleLibrarySheetLayout::unreadableLine(*state->unreadable), ToQColor(theme.semantic().warn), content_);
    warning->setObjectName("RuleLibrary.unreadable");
    column->addWidget(warning);
  }

  if (inputs_.dirty) {
    QLabel* warning = Line(RuleLibrarySheetLayout::kDirtyWarning, ToQColor(theme.semantic().warn), content_);
    warning->setObjectName("RuleLibrary.dirtyWarning");
    warning->setFont(FontUI(QFont::DemiBold));
    column->addWidget(warning);
  }

  auto* picker = new QHBoxLayout();
  picker->addWidget(Line("When new groups arrive:", text, content_, false));
  auto* group = new QButtonGroup(content_);
  // None is shown as chosen while the choice can't be read.
  const std::optional<RuleLibraryMode> shown = state ? state->mode : RuleLibraryMode::addOn;
  // Comparing with an empty optional is false for every mode, which is how an unreadable choice
  // leaves all the radios unchecked. Before the first state, addOn is compared instead.
  for (RuleLibraryMode mode : kAllRuleLibraryModes) {
    auto* radio = new QRadioButton(Q(RuleLibraryCopy::modeLabel(mode)), content_);
    radio->setObjectName(QString("RuleLibrary.mode.%1").arg(Q(std::string(RuleLibraryModeText(mode)))));
    radio->setChecked(shown == mode);
    radio->setStyleSheet(RadioStyle(theme));
    radio->setEnabled(!off && state);
    group->addButton(radio);
    // clicked comes from the user's gesture only; the setChecked above does not emit it, so
    // drawing never calls the model.
    connect(radio, &QRadioButton::clicked, this, [this, mode] {
      // The selection follows the daemon's state, not the click.
      const std::optional<RuleLibraryMode> current = inputs_.state ? inputs_.state->mode : RuleLibraryMode::addOn;
      // The current mode is read before this call, because the action may render and replace
      // inputs_ while it runs.
      if (actions_.onMode) actions_.onMode(mode);
      // Qt has already moved the check mark to the clicked radio. Drawing from inputs_ puts it
      // where the state says: with addOn held and another mode clicked, it returns to addOn unless
      // the action changed the state. A click on the mode already held needs no redraw.
      if (current != mode) render(inputs_);
    });
    picker->addWidget(radio);
  }
  picker->addStretch();
  column->addLayout(picker);

  if (state && state->groupsUnavailable) {
    column->addWidget(Line(RuleLibrarySheetLayout::kGroupsUnavailable, dim, content_));
  }

  // A copy that ends with this function, which is why the row handlers copy their group instead of
  // referring to it.
  const std::vector<RuleLibraryGroup> groups = state ? state->groups : std::vector<RuleLibraryGroup>{};
  // Asked once for the groups of all sections, so that rows under different headings keep the same
  // columns.
  const bool reserve = RuleLibrarySheetLayout::reserveReset(groups);
  for (const RuleLibrarySection& section : RuleLibrarySheetLayout::sections(groups)) {
    // Upper case is made by QString, which handles letters beyond ASCII; the std::string is only
    // the form Line takes.
    QLabel* heading = Line(QString::fromStdString(section.title).toUpper().toStdString(), dim, content_, false);
    QFont small = FontSmall();
    small.setWeight(QFont::DemiBold);
    heading->setFont(small);
    heading->setObjectName(QString("RuleLibrary.section.%1").arg(Q(std::string(RuleLibraryListText(section.list)))));
    column->addWidget(heading);
    for (const RuleLibraryGroup& g : section.groups) column->addWidget(groupRow(g, off, reserve));
  }

  if (inputs_.note) {
    QLabel* note = Line(inputs_.note->text,
                        inputs_.note->isError ? ToQColor(theme.semantic().bad) : dim, content_);
    note->setObjectName("RuleLibrary.note");
    column->addWidget(note);
  }
  // The panel exists exactly while a group awaits confirmation in the inputs; hiding it means
  // rendering without one.
  if (inputs_.confirm) column->addWidget(confirmPanel(*inputs_.confirm, off));
  // Takes up spare height, so a short list stays at the top instead of spreading out.
  column->addStretch();
}

// Builds one row: texts on the left, then status, add, remove and reset. The layout rules decide
// which controls exist, while `off` only disables those that do.
QWidget* RuleLibraryView::groupRow(const RuleLibraryGroup& group, bool off, bool reserveReset) {
  const ThemePalette theme = ThemePalette::of(this);
  const QColor dim = ToQColor(theme.text().textDim);
  auto* row = new QWidget(content_);
  row->setObjectName(QString("RuleLibrary.row.%1").arg(Q(group.key)));
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 2, 0, 2);
  line->setSpacing(8);

  auto* texts = new QVBoxLayout();
  texts->setSpacing(1);
  QLabel* label = Line(group.label, ToQColor(theme.text().text), row);
  label->setObjectName("RuleLibrary.groupLabel");
  texts->addWidget(label);
  QLabel* meta = Line(RuleLibraryCopy::groupMeta(group, inputs_.timeZone), dim, row);
  meta->setFont(FontSmall());
  texts->addWidget(meta);
  // The texts alone stretch, which pushes the status and the buttons to the right edge.
  line->addLayout(texts, 1);

  QLabel* status = Line(group.added ? "Added" : "Not added", dim, row, false);
  // A fixed width and no wrapping give "Added" and "Not added" the same column in every row.
  status->setFixedWidth(64);
  status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  line->addWidget(status);

  // Captures by reference, so it may be called only within this function; the action it is given
  // is kept by the connection and must own what it uses. The button is returned so that the caller
  // can name it.
  auto symbolButton = [&](const QString& glyph, tokens::Rgba colour, const std::string& accessible,
                          std::function<void()> action) {
    auto* button = new QToolButton(row);
    button->setText(glyph);
    button->setAutoRaise(true);
    // The visible text is a bare glyph, so assistive tools need these words to tell which group
    // the button acts on.
    button->setAccessibleName(Q(accessible));
    button->setEnabled(!off);
    QFont bold = FontLarge();
    bold.setBold(true);
    button->setFont(bold);
    button->setFixedSize(24, 24);
    // The style sheet sets the text colour itself, so the disabled look has to be given here too,
    // as 0.35 alpha.
    button->setStyleSheet(QString("QToolButton{border:none;color:%1}")
                              .arg(ToQColor(colour, off ? 0.35 : 1.0).name(QColor::HexArgb)));
    connect(button, &QToolButton::clicked, row, std::move(action));
    line->addWidget(button);
    return button;
  };
  const std::vector<RuleLibraryRowControl> controls = RuleLibrarySheetLayout::controls(group);
  auto has = [&](RuleLibraryRowControl c) { return std::find(controls.begin(), controls.end(), c) != controls.end(); };
  if (has(RuleLibraryRowControl::add)) {
    symbolButton("+", theme.semantic().ok, "Add " + group.label, [this, group] {
      if (actions_.onAdd) actions_.onAdd(group);
    })->setObjectName("RuleLibrary.add");
  }
  if (has(RuleLibraryRowControl::remove)) {
    // U+2212 is the minus sign, drawn to pair with the plus; a hyphen would look shorter.
    symbolButton(QString(QChar(0x2212)), theme.semantic().bad, "Remove " + group.label, [this, group] {
      if (actions_.onRemove) actions_.onRemove(group);
    })->setObjectName("RuleLibrary.remove");
  }
  // Three cases: a group with the reset control gets a working button, a group without it gets an
  // invisible one when room is reserved, and otherwise nothing is added.
  if (has(RuleLibraryRowControl::reset) || reserveReset) {
    KitButton* reset = DefaultButton(tr("Reset"), {}, row);
    if (has(RuleLibraryRowControl::reset)) {
      reset->setObjectName("RuleLibrary.reset");
      reset->setEnabled(!off);
      connect(reset, &QAbstractButton::clicked, this, [this, group] {
        if (actions_.onReset) actions_.onReset(group);
      });
    } else {
      // Holds the room so every row's status and buttons line up.
      reset->setObjectName("RuleLibrary.resetPlaceholder");
      reset->setEnabled(false);
      QSizePolicy keep = reset->sizePolicy();
      // A layout normally gives a hidden widget no room; without this the row's other controls
      // would slide right.
      keep.setRetainSizeWhenHidden(true);
      reset->setSizePolicy(keep);
      reset->hide();
    }
    line->addWidget(reset);
  }
  return row;
}

// Asks before a group with edited entries is removed, listing them one per line. The panel decides
// nothing: both buttons only forward, and it goes away when a later render has no group to
// confirm.
QWidget* RuleLibraryView::confirmPanel(const RuleLibraryGroup& group, bool off) {
  const ThemePalette theme = ThemePalette::of(this);
  const QColor text = ToQColor(theme.text().text);
  auto* panel = new QFrame(content_);
  panel->setObjectName("RuleLibraryConfirm");
  // The selector keeps the border on the panel; a bare rule would pass down to the labels inside,
  // which are frames too.
  panel->setStyleSheet(QString("#RuleLibraryConfirm{border:1px solid %1;border-radius:%2px}")
                           .arg(ToQColor(theme.text().borderStrong).name(QColor::HexArgb))
                           .arg(tokens::kRadius));
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(12, 10, 12, 10);
  column->addWidget(Line(RuleLibrarySheetLayout::kConfirmText, text, panel));
  for (const std::string& entry : RuleLibraryCopy::editedLines(group.edited)) {
    QLabel* item = Line("\u2022 " + entry, text, panel);
    item->setObjectName("RuleLibraryConfirm.line");
    item->setFont(FontMono());
    column->addWidget(item);
  }
  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  KitButton* cancel = DefaultButton(tr("Cancel"), {}, panel);
  cancel->setObjectName("RuleLibraryConfirm.cancel");
  connect(cancel, &QAbstractButton::clicked, this, [this] {
    if (actions_.onCancelConfirm) actions_.onCancelConfirm();
  });
  KitButton* remove = PrimaryButton(tr("Remove"), {}, panel);
  remove->setObjectName("RuleLibraryConfirm.remove");
  // Cancel has no such line: backing out stays possible while edits or a request block the
  // removal.
  remove->setEnabled(!off);
  connect(remove, &QAbstractButton::clicked, this, [this] {
    if (actions_.onConfirmRemove) actions_.onConfirmRemove();
  });
  buttons->addWidget(cancel);
  buttons->addWidget(remove);
  column->addLayout(buttons);
  return panel;
}

// Takes over the view model but only refers to the policy view model, which must outlive the
// sheet.
RuleLibrarySheet::RuleLibrarySheet(std::unique_ptr<RuleLibraryViewModel> model, PolicyViewModel& policy,
                                   tokens::Scheme scheme, QWidget* parent)
    : QDialog(parent), model_(std::move(model)), policy_(policy) {
  setObjectName("RuleLibrarySheet");
  setWindowTitle(tr("Rule library"));
  setFixedSize(560, 520);
  ThemePalette::apply(this, scheme);
  auto* painters = new SchemePainters(this);
  painters->add([this](const ThemePalette& theme) {
    setStyleSheet(QString("#RuleLibrarySheet{background:%1}").arg(ToQColor(theme.surface().bg).name()));
  });

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // The actions hold this plain pointer. The sheet owns both the model and the view that runs
  // them, so no action needs to share ownership.
  RuleLibraryViewModel* vm = model_.get();
  RuleLibraryView::Actions actions;
  actions.onFetch = [vm] { vm->fetch(); };
  actions.onMode = [vm](RuleLibraryMode mode) { vm->setMode(mode); };
  actions.onAdd = [vm](const RuleLibraryGroup& g) { vm->add(g); };
  actions.onRemove = [vm](const RuleLibraryGroup& g) { vm->requestRemove(g); };
  // Closes only when the reset was staged; otherwise the sheet stays open.
  actions.onReset = [this, vm](const RuleLibraryGroup& g) {
    vm->reset(g, [this](bool staged) {
      if (staged) close();
    });
  };
  actions.onConfirmRemove = [vm] { vm->confirmRemoveTapped(); };
  actions.onCancelConfirm = [vm] { vm->cancelRemove(); };

  scroll_ = new QScrollArea(this);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  // Always shown, so the width left for wrapped texts does not change when rows come or go.
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* inset = new QWidget(scroll_);
  inset->setObjectName("RuleLibraryInset");
  painters->add([inset](const ThemePalette& theme) {
    inset->setStyleSheet(QString("#RuleLibraryInset{background:%1}").arg(ToQColor(theme.surface().bg).name()));
  });
  auto* insetColumn = new QVBoxLayout(inset);
  insetColumn->setContentsMargins(20, 18, 20, 18);
  view_ = new RuleLibraryView(std::move(actions), inset);
  insetColumn->addWidget(view_);
  // The inset has its layout before it is handed over, as QScrollArea requires, and belongs to the
  // scroll area afterwards.
  scroll_->setWidget(inset);
  column->addWidget(scroll_, 1);

  // The divider and the button bar lie outside the scroll area, so Close stays in reach however
  // long the list is.
  auto* divider = new QFrame(this);
  divider->setFixedHeight(1);
  divider->setObjectName("RuleLibrary.divider");
  painters->add([divider](const ThemePalette& theme) {
    divider->setStyleSheet(QString("background:%1").arg(ToQColor(theme.text().border).name(QColor::HexArgb)));
  });
  column->addWidget(divider);
  auto* bar = new QHBoxLayout();
  bar->setContentsMargins(16, 10, 16, 10);
  bar->addStretch();
  KitButton* closeButton = DefaultButton(tr("Close"), {}, this);
  closeButton->setObjectName("RuleLibrary.close");
  connect(closeButton, &QAbstractButton::clicked, this, &QDialog::close);
  bar->addWidget(closeButton);
  column->addLayout(bar);

  // Connected before load, so that no change made while loading is missed. The refresh in between
  // replaces the view's empty first drawing with the model's and the policy's present values.
  connect(model_.get(), &RuleLibraryViewModel::changed, this, &RuleLibrarySheet::refresh);
  refresh();
  model_->load();
}

// Defined here because the header only forward-declares the view model, and unique_ptr needs the
// full type to delete it.
RuleLibrarySheet::~RuleLibrarySheet() = default;

// Reads everything anew at each call, including whether the policy has unsaved edits; the sheet
// itself listens only to its own model. The time zone stays at the Inputs default, the system's.
void RuleLibrarySheet::refresh() {
  const int scrolled = scroll_->verticalScrollBar()->value();
  RuleLibraryView::Inputs inputs;
  inputs.state = model_->state();
  inputs.dirty = policy_.isDirty();
  inputs.busy = model_->busy();
  inputs.note = model_->note();
  inputs.confirm = model_->confirmRemove();
  view_->render(std::move(inputs));
  // Rebuilding the content can move the scroll position, so the value read beforehand is set
  // again. The bar limits it to its range if the new content is shorter.
  scroll_->verticalScrollBar()->setValue(scrolled);
}

// Returns at once, since show does not wait as exec would. The pointer is good only until the
// sheet is closed, so a caller that keeps it must notice the deletion.
RuleLibrarySheet* OpenRuleLibrarySheet(QWidget* parent, PolicyViewModel& policy, tokens::Scheme scheme,
                                       const std::string& socketPath) {
  auto ctl = std::make_shared<CtlClient>(socketPath);
  auto model = std::make_unique<RuleLibraryViewModel>(std::make_shared<RuleLibraryClient>(ctl), policy);
  auto* sheet = new RuleLibrarySheet(std::move(model), policy, scheme, parent);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  // Set before show, because a change of modality has no effect on a window already visible.
  sheet->setWindowModality(Qt::WindowModal);
  sheet->show();
  return sheet;
}

}  // namespace vantorell::menu
