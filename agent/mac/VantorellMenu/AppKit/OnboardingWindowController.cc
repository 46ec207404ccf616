/*
 * Keeps a single wizard window and puts it in front whenever show() is called. The first call
 * builds the window with its model, view and close handler; while window_ still points at it,
 * later calls only raise it. Without a source, a saver and preferences in the services, show()
 * does nothing, so they have to be set first. The model and the view share one close handler, and
 * the poll status, if there is one, keeps feeding the view while it lives.
 */
#include "VantorellMenu/AppKit/OnboardingWindowController.h"

#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

#include "VantorellMenu/AppKit/DockFollowsWindowController.h"
#include "VantorellMenu/AppKit/WhenNothingModalIsUp.h"
#include "VantorellMenu/Models/OnboardingPageText.h"
#include "VantorellMenu/Onboarding/OnboardingWizardModel.h"
#include "VantorellMenu/ViewModels/StatusViewModel.h"
#include "VantorellMenu/Views/Onboarding/OnboardingWizardView.h"

namespace vantorell::menu {

namespace {

// The names of the tools running now, or, while the list is not read, why;
// with what keeps them from being the whole truth.
RunningTools RunningNow(const StatusViewModel* status) {
  if (!status) return {};
  // A reason for the missing list wins over everything else: the names stay empty and no caveat is
  // added.
  if (std::optional<QString> why = status->watchAppEntriesAbsenceSentence()) return {{}, why->toStdString()};
  std::optional<std::string> caveat;
  if (std::optional<QString> said = status->watchAppEntriesCaveat()) caveat = said->toStdString();
  return {RunningToolNames(status->watchAppEntries()), std::nullopt, std::move(caveat)};
}

}  // namespace

OnboardingWindowController& OnboardingWindowController::shared() {
  static OnboardingWindowController controller;
  return controller;
}

OnboardingWizardView* OnboardingWindowController::view() const {
  return window_ ? window_->findChild<OnboardingWizardView*>() : nullptr;
}

void OnboardingWindowController::show() {
  if (window_) {
    bringForward();
    return;
  }
  if (!services_.makeSource || !services_.saver || !services_.prefs) return;
  // Titled, closable and resizable, without a minimise button; the window and
  // with it the model go when it closes.
  auto* w = new QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                                     Qt::WindowMaximizeButtonHint);
  w->setObjectName(QStringLiteral("onboardingWindow"));
  w->setWindowTitle(QObject::tr("Set up Orvane"));
  w->setAttribute(Qt::WA_DeleteOnClose);
  auto* model = new OnboardingWizardModel(services_.makeSource(), *services_.saver, *services_.prefs,
                                          &OnboardingWizardModel::isRegularFileNoFollow, w);
  QPointer<QWidget> target = w;
  auto closeWindow = [this, target] {
    // Queued because the request can come from code of the window's own model or view, which
    // should return before the window closes. The window is checked again at each step, as it may
    // have gone meanwhile.
    QMetaObject::invokeMethod(
        qApp,
        [this, target] {
          if (!target || window_ != target) return;
          // Not under a popup (the picker's name field's menu) or a box of Qt's own.
          WhenNothingModalIsUp(target, [this, target] {
            if (target && window_ == target) target->close();
          });
        },
        Qt::QueuedConnection);
  };
  model->setOnClose(closeWindow);
  auto exportAction = [this, target](const LocalPolicy& policy, std::function<void(PolicyExport::Outcome)> done) {
    // With no exporter, or the window gone, the caller is still answered, at once, as if the user
    // had cancelled.
    if (!services_.exportPolicy || !target) return done(PolicyExport::Outcome::cancelled());
    services_.exportPolicy(policy, target, std::move(done));
  };
  const tokens::Scheme scheme = services_.scheme ? services_.scheme() : tokens::Scheme::light;
  auto* view = new OnboardingWizardView(*model, services_.bundled ? services_.bundled() : BundledAgent::fallbackList(),
                                        RunningNow(services_.status), exportAction, scheme);
  if (StatusViewModel* status = services_.status) {
    // The view is the connection's context, so updates stop when it is destroyed.
    QObject::connect(status, &StatusViewModel::changed, view, [view, status] { view->setRunning(RunningNow(status)); });
  }
  view->setOnClose(closeWindow);
  auto* layout = new QVBoxLayout(w);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view);
  layout->activate();
  const QSize fitting = w->sizeHint();
  // Each side takes the larger of hint and minimum: a hint of 700 by 480 gives 700 by 520.
  w->resize(std::max(fitting.width(), kMinWidth), std::max(fitting.height(), kMinHeight));
  DockFollowsWindowController::attach(w);
  // Only from here does the close handler, which compares its target with window_, accept this
  // window.
  window_ = w;
  model->load();
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    w->move(screen->availableGeometry().center() - w->rect().center());
  }
  bringForward();
}

// Needs window_ to be set, as both calls in show() ensure. Showing a window that is already
// visible does not front it, hence the raise and the activation.
void OnboardingWindowController::bringForward() {
  ApplicationActivationPolicyClient::shared().setActivationPolicy(ActivationPolicy::regular);
  window_->show();
  window_->raise();
  window_->activateWindow();
}

}  // namespace vantorell::menu
