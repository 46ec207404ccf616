/*
 * Draws the setup checklist and keeps it current. A change signal from one of the three models, or
 * the window being shown, makes the container compute a fresh SetupStepSet and pass it to the
 * list, which rebuilds its rows when the set differs. A click travels the other way: the row's
 * button calls onGrant_, and handleGrant wraps the container's effects as services for
 * PerformSetupGrant. refresh and showEvent share gateWasOpen_, so the window closes when the gate
 * goes from shut to open and not again on each later update.
 */
#include "VantorellMenu/Views/Setup/SetupWindow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "VantorellMenu/Models/ProtectionState.h"
#include "VantorellMenu/NetworkFilter/NetworkFilterFirstRunCoordinator.h"
#include "VantorellMenu/Theme/SchemeFollower.h"
#include "VantorellMenu/ViewModels/StatusViewModel.h"
#include "VantorellMenu/ViewModels/SystemExtensionState.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Atoms/RetireWidget.h"
#include "VantorellMenu/Views/Atoms/SpinnerView.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"

namespace vantorell::menu {
namespace {

using Status = SetupStep::Status;

QLabel* Line(const std::string& text, const QFont& font, const QColor& colour) {
  // Step texts may carry the daemon's setup reason or an error: plain text.
  QLabel* label = PlainLabel(QString::fromStdString(text));
  label->setFont(font);
  label->setWordWrap(true);
  SetTextColour(label, colour);
  return label;
}

QString GlyphFor(Status status) {
  switch (status) {
    case Status::satisfied: return QStringLiteral("checkmark.circle.fill");
    case Status::inProgress: return QStringLiteral("clock");
    case Status::needsAction:
    case Status::denied: return QStringLiteral("exclamationmark.circle.fill");
    case Status::notApplicable: return QStringLiteral("minus.circle");
  }
  // Reached only if status holds a value that none of the cases name.
  return QStringLiteral("minus.circle");
}

// The satisfied, needsAction and denied colours are fixed, while the other two come from the
// theme, so a scheme change has to rebuild the rows.
QColor GlyphColour(Status status, const ThemePalette& theme) {
  switch (status) {
    case Status::satisfied: return QColor(0x34, 0xC7, 0x59);
    case Status::inProgress: return ToQColor(theme.text().textDim);
    case Status::needsAction:
    case Status::denied: return QColor(0xFF, 0x95, 0x00);
    case Status::notApplicable: return ToQColor(theme.text().textFaint);
  }
  return ToQColor(theme.text().textFaint);
}

}  // namespace

SetupWindow::SetupWindow(const ThemePalette& theme, OnGrant onGrant, QWidget* parent)
    : QWidget(parent), theme_(theme), onGrant_(std::move(onGrant)) {
  setObjectName(QStringLiteral("setupList"));
  setFixedWidth(kWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(16);
  heading_ = PlainLabel(tr("Finish setting up Orvane"));
  heading_->setFont(SystemFont(17, QFont::Bold));
  SetTextColour(heading_, ToQColor(theme_.text().text));
  column->addWidget(heading_);
  // A layout of its own between heading and note, so that buildRows can empty and refill it
  // without disturbing either.
  rows_ = new QVBoxLayout;
  rows_->setSpacing(16);
  column->addLayout(rows_);
  note_ = Line(kNoSettingsPaneNote, FontSmall(), ToQColor(theme_.text().textFaint));
  note_->setObjectName(QStringLiteral("noSettingsPaneNote"));
  column->addWidget(note_);
  column->addStretch(1);
  // The first callback reports the scheme the list is drawn in and the second redraws it.
  // followScheme replaces theme_, so the first then reports the new scheme.
  new SchemeFollower(this, [this] { return theme_.scheme(); }, [this] { followScheme(); });
}

void SetupWindow::followScheme() {
  // Replaced first, because the lines below and the rows take their colours from theme_.
  theme_ = ThemePalette::of(this);
  SetTextColour(heading_, ToQColor(theme_.text().text));
  SetTextColour(note_, ToQColor(theme_.text().textFaint));
  buildRows();
}

void SetupWindow::setStepSet(const SetupStepSet& stepSet) {
  // A new window holds a default step set, which could equal the first one passed in; the count
  // test still lets that call build the rows.
  if (stepSet == stepSet_ && rows_->count() > 0) return;
  stepSet_ = stepSet;
  buildRows();
}

void SetupWindow::buildRows() {
  // If a grant makes a model emit its change signal at once, this runs while the clicked button's
  // signal is still being delivered. The old rows therefore go to RetireLayoutItems and are not
  // deleted directly here.
  RetireLayoutItems(rows_);
  for (const SetupStep& step : stepSet_.visibleSteps()) rows_->addWidget(row(step));
}

// Returns a widget without a parent; the caller must put it in a layout, as buildRows does, so
// that it gets an owner.
QWidget* SetupWindow::row(const SetupStep& step) {
  auto* row = new QWidget;
  row->setObjectName(QString::fromStdString("step:" + step.id));
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(12);
  auto* glyph = new SymbolView(GlyphFor(step.status), GlyphColour(step.status, theme_), 18);
  glyph->setFixedSize(18, 18);
  line->addWidget(glyph, 0, Qt::AlignTop);
  auto* text = new QVBoxLayout;
  text->setSpacing(2);
  text->addWidget(Line(step.title, FontUI(QFont::DemiBold), ToQColor(theme_.text().text)));
  text->addWidget(Line(step.why, FontSmall(), ToQColor(theme_.text().textDim)));
  if (step.note) {
    QLabel* note = Line(*step.note, SystemFont(10), ToQColor(theme_.text().textDim));
    note->setObjectName(QStringLiteral("stepNote"));
    text->addWidget(note);
  }
  // The labels went into a layout that had no widget yet; adding that layout here makes them
  // children of row.
  line->addLayout(text, 1);
  // A step shows a spinner or a button, not both. The button needs all three of needsAction, a
  // label and a grant kind other than none, so a denied step has the same glyph as needsAction but
  // no button.
  if (step.status == Status::inProgress) {
    auto* spinner = new SpinnerView;
    spinner->setObjectName(QStringLiteral("stepSpinner"));
    line->addWidget(spinner, 0, Qt::AlignTop);
  } else if (step.status == Status::needsAction && step.actionLabel && step.grant.kind != GrantKind::Kind::none) {
    KitButton* button = PrimaryButton(QString::fromStdString(*step.actionLabel));
    button->setObjectName(QStringLiteral("stepAction"));
    // step is captured by value: the reference comes from the loop in buildRows, which has ended
    // by the time of a click.
    connect(button, &QAbstractButton::clicked, this, [this, step] {
      if (onGrant_) onGrant_(step);
    });
    line->addWidget(button, 0, Qt::AlignTop);
  }
  return row;
}

SetupWindowContainer::SetupWindowContainer(SystemExtensionState& seState, StatusViewModel& statusVM,
                                           NetworkFilterFirstRunCoordinator& netFilter, Effects effects,
                                           tokens::Scheme scheme, QWidget* parent)
    : QWidget(parent), seState_(seState), statusVM_(statusVM), netFilter_(netFilter), effects_(std::move(effects)) {
  setObjectName(QStringLiteral("setupContainer"));
  ThemePalette::apply(this, scheme);
  ThemePalette theme(scheme);
  setAutoFillBackground(true);
  // Read after apply, so that only the Window role, which the automatic fill paints, is replaced
  // in the palette as it then stands.
  QPalette pal = palette();
  pal.setColor(QPalette::Window, ToQColor(theme.surface().bg));
  setPalette(pal);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  list_ = new SetupWindow(theme, [this](const SetupStep& step) { handleGrant(step); });
  column->addWidget(list_, 0, Qt::AlignHCenter | Qt::AlignTop);
  connect(&seState_, &SystemExtensionState::changed, this, &SetupWindowContainer::refresh);
  connect(&statusVM_, &StatusViewModel::changed, this, &SetupWindowContainer::refresh);
  connect(&netFilter_, &NetworkFilterFirstRunCoordinator::uiStateChanged, this, &SetupWindowContainer::refresh);
  // Fills the list before the first show. If the gate is already open, this only records it, as
  // the widget is not visible yet; showEvent then asks for the close.
  refresh();
}

// Computed from the models on each call, with nothing cached. Until the status model has a status,
// the setup reason is passed as nullopt.
SetupStepSet SetupWindowContainer::stepSet() const {
  const std::optional<DaemonStatus>& status = statusVM_.status();
  SetupStepSet set = SetupState::compute(seState_.status(), seState_.rebootRequired(), statusVM_.protection(),
                                         netFilter_.uiState(), status ? status->setupReason : std::nullopt,
                                         statusVM_.currentEdition());
  SetupState::SayWorkingMode(set, status);
  return set;
}

void SetupWindowContainer::refresh() {
  const SetupStepSet set = stepSet();
  list_->setStepSet(set);
  // Only the step from shut to open counts: false then true closes a visible window, true then
  // true does nothing, and a return to false arms it again. The flag is stored before close runs,
  // so a refresh during the close does not see the same opening twice.
  const bool opened = set.gateOpen && !gateWasOpen_;
  gateWasOpen_ = set.gateOpen;
  if (opened && isVisible() && effects_.close) effects_.close();
}

void SetupWindowContainer::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  const SetupStepSet set = stepSet();
  list_->setStepSet(set);
  // Recorded before the close is queued, so that a refresh arriving in between does not call close
  // as well.
  gateWasOpen_ = set.gateOpen;
  // Setup already complete when the window appears: nothing to do here.
  if (set.gateOpen && effects_.close) {
    // Queued so that the show event finishes before the window closes. With this as context, the
    // call is dropped if the container is destroyed first.
    QMetaObject::invokeMethod(this, [this] { effects_.close(); }, Qt::QueuedConnection);
  }
}

void SetupWindowContainer::handleGrant(const SetupStep& step) {
  SetupGrantServices services;
  services.requestActivation = [this] { seState_.requestActivation(); };
  services.runFirstRunAndStartRelay = [this] {
    // Its progress reaches the rows through the coordinator's state.
    if (effects_.runFirstRunAndStartRelay) {
      // Runs from the event loop after the click handler has returned, on its own copy of the
      // function.
      QMetaObject::invokeMethod(this, [run = effects_.runFirstRunAndStartRelay] { run(); }, Qt::QueuedConnection);
    }
  };
  // Without an openURL effect the result is false, the same answer as when nothing was opened.
  services.openURL = [this](const std::string& url) { return effects_.openURL && effects_.openURL(url); };
  PerformSetupGrant(step, services);
}

}  // namespace vantorell::menu
