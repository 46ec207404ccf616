/*
 * Handles the launch decision, reopen requests and the quit guard. Outside a dev build tree,
 * launch polls in waitForExtension until the extension's state is known or the deadline passes;
 * decide then opens setup or skips it and settles the launch. handleReopen depends on that: before
 * launchSettled_ is set it just records the request, which settleLaunch replays. Quitting turns on
 * dirtyChecker: with unsaved edits, requestQuit shows the alert and feeds its answer to
 * applicationShouldTerminate, whose reply or later callback leads to terminate.
 */
#include "VantorellMenu/AppKit/AppDelegate.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "VantorellMenu/AppKit/PopoverOpenObserver.h"

#include "VantorellMenu/Shell/SetupAutoOpen.h"
#include "VantorellMenu/Utilities/AppLog.h"
#include "VantorellMenu/Views/PolicyAlerts.h"

namespace vantorell::menu {

AppDelegate::AppDelegate(bool devBuildTree, Surfaces surfaces, Timing timing, QObject* parent)
    : QObject(parent), devBuildTree_(devBuildTree), surfaces_(std::move(surfaces)), timing_(timing) {}

void AppDelegate::applicationDidFinishLaunching() {
  if (devBuildTree_) {
    AppLog("SetupAutoOpen: skipping launch auto-open (dev/test bundle)");
    launchSettled_ = true;
    emit launchDecided();
    return;
  }
  // The deadline is one fixed point handed through the retries, so polling can't extend it. With
  // the default timing the looks come at about 0, 150, 300 ms and so on, and the first at or after
  // 3000 ms gives up waiting.
  waitForExtension(std::chrono::steady_clock::now() + timing_.deadline);
}

void AppDelegate::waitForExtension(std::chrono::steady_clock::time_point deadline) {
  bool known = surfaces_.seFailedOrNotActivated && surfaces_.seFailedOrNotActivated();
  bool timedOut = std::chrono::steady_clock::now() >= deadline;
  if (known || timedOut) {
    decide(SetupAutoOpen::isResolved(known, timedOut));
    return;
  }
  QPointer<AppDelegate> self(this);
  // Passing this as the context object drops the timer if the delegate is destroyed first.
  QTimer::singleShot(timing_.step, this, [self, deadline] {
    if (self) self->waitForExtension(deadline);
  });
}

bool AppDelegate::statusNotKnownYet() const { return surfaces_.statusNotKnownYet && surfaces_.statusNotKnownYet(); }

// Repeats itself every step while the status is unknown, with no deadline of its own, carrying
// resolved along unchanged. The first such round settles the launch, so launchDecided and a held
// reopen don't wait for the status; a later round can still open setup.
void AppDelegate::decide(bool resolved) {
  if (statusNotKnownYet()) {
    // A status not read says nothing about setup: the launch settles, and
    // whether setup opens is decided once a status is read.
    if (!launchSettled_) {
      AppLog("SetupAutoOpen: launch decision waits for a status read");
      settleLaunch();
    }
    QPointer<AppDelegate> self(this);
    QTimer::singleShot(timing_.step, this, [self, resolved] {
      if (self) self->decide(resolved);
    });
    return;
  }
  const bool gateOpen = surfaces_.gateOpen && surfaces_.gateOpen();
  if (SetupAutoOpen::shouldAutoOpen(resolved, gateOpen, setupAutoOpened_)) {
    AppLog("SetupAutoOpen: launch decision resolved=true gateOpen=false \u2192 open");
    // Set before showSetup runs, so code reached from that call already sees setup as opened.
    setupAutoOpened_ = true;
    if (surfaces_.showSetup) surfaces_.showSetup();
  } else {
    AppLog("SetupAutoOpen: launch decision resolved=true gateOpen=%s \u2192 skip", gateOpen ? "true" : "false");
  }
  // Comes after setup is shown, so a held reopen is replayed once the decision has been carried
  // out. If an unknown status settled the launch earlier, launchDecided isn't emitted a second
  // time.
  if (!launchSettled_) settleLaunch();
}

void AppDelegate::settleLaunch() {
  // The flag goes up before the signal, so a slot that calls handleReopen is served at once
  // instead of being held.
  launchSettled_ = true;
  emit launchDecided();
  if (reopenPending_) {
    reopenPending_ = false;
    showForReopen();
  }
}

void AppDelegate::handleReopen() {
  if (launchSettled_) {
    showForReopen();
  } else {
    reopenPending_ = true;
  }
}

void AppDelegate::showForReopen() {
  // An unknown status is passed on as an open gate, so a status not yet read isn't taken as a need
  // for setup.
  const bool gateOpen = (surfaces_.gateOpen && surfaces_.gateOpen()) || statusNotKnownYet();
  switch (SetupAutoOpen::reopenTarget(gateOpen, static_cast<bool>(surfaces_.showMain))) {
    case SetupAutoOpen::ReopenTarget::setupWindow:
      if (surfaces_.showSetup) surfaces_.showSetup();
      break;
    case SetupAutoOpen::ReopenTarget::mainWindow: {
      if (surfaces_.setActivationPolicy) surfaces_.setActivationPolicy(ActivationPolicy::regular);
      surfaces_.showMain();
      activateTakingMenuBar();
      if (popoverVisible() && surfaces_.dismissPopover) surfaces_.dismissPopover();
      // A main window that never came up leaves the user the popover instead.
      QPointer<AppDelegate> self(this);
      // With the default timing this check runs at 1000 ms, after the 300 ms focus hop. If no main
      // window is up by then, the policy returns to accessory before the popover is shown.
      QTimer::singleShot(timing_.mainFallback, this, [self] {
        if (!self) return;
        if (!self->mainCapableWindowShown()) {
          if (self->surfaces_.setActivationPolicy) self->surfaces_.setActivationPolicy(ActivationPolicy::accessory);
          self->showPopoverIfHidden();
        }
        emit self->reopenFallbackChecked();
      });
      break;
    }
    case SetupAutoOpen::ReopenTarget::popover: showPopoverIfHidden(); break;
  }
}

void AppDelegate::showPopoverIfHidden() {
  if (!popoverVisible() && surfaces_.showPopover) surfaces_.showPopover();
}

bool AppDelegate::popoverVisible() const {
  if (surfaces_.popoverVisible) return surfaces_.popoverVisible();
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible() && PopoverOpenObserver::isPopoverWindow(w)) return true;
  }
  return false;
}

bool AppDelegate::mainCapableWindowShown() const {
  if (surfaces_.mainCapableWindowShown) return surfaces_.mainCapableWindowShown();
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->windowType() != Qt::Window) continue;  // popups, tool tips, dialogs
    // A minimized window counts as up, so the popover doesn't stand in for it.
    if (w->isMinimized() || w->isVisible()) return true;
  }
  return false;
}

// There is no menu bar to take over here; what remains of the hop is that the
// application ends up with a focused window: activated now, and a short while
// later, if the window manager left none active, the first visible regular
// window is fronted and focused.
void AppDelegate::activateTakingMenuBar() {
  QPointer<AppDelegate> self(this);
  QTimer::singleShot(timing_.hop, this, [self] {
    if (!self || QApplication::activeWindow()) return;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->windowType() != Qt::Window || !w->isVisible()) continue;
      w->raise();
      w->activateWindow();
      return;
    }
  });
}

AppDelegate::QuitReply AppDelegate::applicationShouldTerminate(const std::function<QuitChoice()>& ask,
                                                               std::function<void(bool quit)> answerLater) {
  if (!dirtyChecker || !dirtyChecker()) return QuitReply::terminateNow;
  switch (ask()) {
    case QuitChoice::save:
      if (!saveHandler) {
        // The callback runs before this method returns later, so a caller must be ready for an
        // answer that arrives during the call.
        answerLater(false);
      } else {
        saveHandler(std::move(answerLater));
      }
      return QuitReply::later;
    case QuitChoice::discard:
      if (discardHandler) discardHandler();
      return QuitReply::terminateNow;
    case QuitChoice::cancel: break;
  }
  return QuitReply::cancel;
}

void AppDelegate::requestQuit(std::function<void()> terminate) {
  if (!dirtyChecker || !dirtyChecker()) {
    if (terminate) terminate();
    return;
  }
  // The quit waits for the answer; a second Quit meanwhile fronts the question.
  if (quitAlert_ && quitAlert_->isVisible()) {
    quitAlert_->raise();
    quitAlert_->activateWindow();
    return;
  }
  QPointer<AppDelegate> self(this);
  // The alert already holds the user's choice, so the ask function handed on simply returns it.
  auto answer = [self, terminate](UnsavedChoice choice) {
    if (!self) return;
    QuitChoice answer = choice == UnsavedChoice::save      ? QuitChoice::save
                        : choice == UnsavedChoice::discard ? QuitChoice::discard
                                                           : QuitChoice::cancel;
    // Used when the choice is Save. The reply is then later, so terminate runs from here and the
    // terminateNow check below doesn't run it again.
    auto saved = [self, terminate](bool quit) {
      if (quit) {
        if (terminate) terminate();
        return;
      }
      // The save did not go through: the application stays, and its main
      // window shows why with the draft still there.
      if (self && self->surfaces_.showMain) self->surfaces_.showMain();
    };
    QuitReply reply = self->applicationShouldTerminate([answer] { return answer; }, saved);
    if (reply == QuitReply::terminateNow && terminate) terminate();
  };
  // Hooks left empty read as no save under way and nothing blocking one.
  quitAlert_ = AskUnsavedChanges(UnsavedAlertKind::quitApplication, nullptr, std::move(answer),
                                 saveInFlight && saveInFlight(), saveBlocked ? saveBlocked() : std::nullopt);
}

void AppDelegate::restateQuitQuestion() {
  if (!quitAlert_) return;
  RestateUnsavedChangesAlert(quitAlert_, UnsavedAlertKind::quitApplication, saveInFlight && saveInFlight(),
                             saveBlocked ? saveBlocked() : std::nullopt);
}

}  // namespace vantorell::menu
