#include "VantorellMenu/Views/Popover/PopoverRoot.h"

#include <QLabel>
#include <QVBoxLayout>

#include "VantorellMenu/Models/ProtectionState.h"
#include "VantorellMenu/Theme/SchemeFollower.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/ViewModels/StatusViewModel.h"
#include "VantorellMenu/ViewModels/SystemExtensionState.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Atoms/RetireWidget.h"
#include "VantorellMenu/Views/Popover/PopoverNotices.h"
#include "VantorellMenu/Views/Popover/PopoverText.h"

namespace vantorell::menu {
namespace {

// A column of a fixed width whose height is the one its wrapped lines take
// at that width, whichever layout asks (the popover's fixed-size window
// reads the hint, never the height for width).
class FixedWidthColumn : public QWidget {
 public:
  using QWidget::QWidget;
  QSize sizeHint() const override {
    return {minimumWidth(), layout() ? HeightAtWidth(*layout(), minimumWidth()) : 0};
  }
  QSize minimumSizeHint() const override { return sizeHint(); }
};

}  // namespace

PopoverRoot::PopoverRoot(StatusViewModel& vm, Setup setup, PopoverEnvironment env, tokens::Scheme scheme,
                         QWidget* parent)
    : QWidget(parent), vm_(vm), setup_(std::move(setup)), env_(std::move(env)), scheme_(scheme) {
  setObjectName(QStringLiteral("MenuRootView"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  connect(&vm_, &StatusViewModel::changed, this, &PopoverRoot::decide);
  if (setup_.extensionState) connect(setup_.extensionState, &SystemExtensionState::changed, this, &PopoverRoot::decide);
  decide();
  // The content follows by itself; the prompt is built again in the new colours.
  new SchemeFollower(this, [this] { return scheme_; }, [this] {
    scheme_ = ThemePalette::of(this).scheme();
    if (!prompt_) return;
    clearFace();
    decide();
  });
}

void PopoverRoot::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (setup_.extensionState) setup_.extensionState->refresh();
}

void PopoverRoot::clearFace() {
  for (QWidget* face : {static_cast<QWidget*>(prompt_), static_cast<QWidget*>(content_)}) {
    RetireWidget(face);
  }
  prompt_ = nullptr;
  promptLabel_ = nullptr;
  finishSetup_ = nullptr;
  content_ = nullptr;
}

QString PopoverRoot::promptShown() const { return promptLabel_ ? promptLabel_->text() : QString(); }

QString PopoverRoot::promptTextFor(const std::optional<DaemonStatus>& status, const ProtectionState& protection) {
  // Only what is not protected is said to be: programs and files are while
  // enforcement runs, whatever the rest of setup.
  if (!protection.isProtected()) return promptText();
  const bool connectionsLacking = status && NetworkProtectionLacking(*status);
  const QString finish = connectionsLacking
                             ? tr("Your AI tools\u2019 connections are not protected \u2014 finish setting up Orvane.")
                             : tr("Setup isn\u2019t finished \u2014 finish setting up Orvane.");
  // Only working mode 1 blocks what the rules deny: in any other nothing is
  // said to be protected.
  if (status) {
    if (const auto notEnforcing = NotEnforcingSentence(*status)) {
      return finish + QStringLiteral(" ") + QString::fromStdString(*notEnforcing);
    }
  }
  return finish + tr(" Programs and files are protected.");
}

void PopoverRoot::decide() {
  const bool gateOpen = setup_.gateOpen && setup_.gateOpen();
  const ProtectionState protection = vm_.protection();
  // A status held while the daemon answers without it says nothing of now:
  // until the short bound passes (then not protected) nothing is known.
  const bool notKnownYet = !gateOpen && (protection.notKnownYet() ||
                                         (vm_.health() == DaemonHealth::degraded && protection.isProtected()));
  // Behind the prompt, every notice the status calls for (the network
  // filter's first): setup not finished hides none of them.
  std::vector<StatusNotice> notices;
  QString text;
  if (!gateOpen) {
    if (vm_.status() && vm_.health() != DaemonHealth::offline) notices = StatusNoticesOf(*vm_.status());
    text = notKnownYet ? notKnownYetText() : promptTextFor(vm_.status(), protection);
  }
  if (gateOpen ? static_cast<bool>(content_)
               : (prompt_ && promptNotKnownYet_ == notKnownYet && promptLabel_ && promptLabel_->text() == text &&
                  promptNotices_ == notices)) {
    return;
  }
  clearFace();
  if (gateOpen) {
    content_ = new PopoverContent(vm_, env_, scheme_, this);
    layout()->addWidget(content_);
    content_->show();
  } else {
    const ThemePalette theme(scheme_);
    prompt_ = new FixedWidthColumn(this);
    prompt_->setObjectName(QStringLiteral("setupPrompt"));
    // As wide as the content once notices come under the prompt, so their
    // headlines fit as they do there.
    prompt_->setFixedWidth(notices.empty() ? 280 : PopoverContentModel::kWidth);
    auto* column = new QVBoxLayout(prompt_);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(10);
    promptNotKnownYet_ = notKnownYet;
    promptNotices_ = notices;
    QLabel* label = PopoverText(text, 13, QFont::Normal, ToQColor(theme.text().text));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    promptLabel_ = label;
    column->addWidget(label);
    // A status not read says nothing about setup: nothing to finish is offered.
    if (!notKnownYet) {
      KitButton* button = PrimaryButton(tr("Finish setup"));
      finishSetup_ = button;
      connect(button, &QAbstractButton::clicked, this, [this] {
        if (setup_.showSetupWindow) setup_.showSetupWindow();
      });
      column->addWidget(button, 0, Qt::AlignHCenter);
    }
    for (const StatusNotice& notice : notices) column->addWidget(MakeStatusNotice(notice, theme, prompt_));
    layout()->addWidget(prompt_);
    prompt_->show();
  }
  adjustSize();
  if (QWidget* w = window(); w != this && w->isVisible()) w->adjustSize();
}

}  // namespace vantorell::menu
