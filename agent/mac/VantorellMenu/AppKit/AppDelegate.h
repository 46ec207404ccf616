// The application's delegate: at launch it decides whether to open the setup
// window by itself, a reopen (the application launched again while it runs)
// brings up the surface that fits the setup state, and quitting asks about unsaved policy
// edits. The surfaces and the setup gate are given as functions, so the
// decisions run the same in tests. GUI thread.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "VantorellMenu/AppKit/DockFollowsWindowController.h"

namespace vantorell::menu {

// How long the launch waits for the extension's state, and how often it looks.
// After a reopen, how long the hop waits before it fronts a window itself and
// how long the main window has to come up before the popover stands in.
struct AppDelegateTiming {
  std::chrono::milliseconds deadline{3000};
  std::chrono::milliseconds step{150};
  std::chrono::milliseconds hop{300};
  std::chrono::milliseconds mainFallback{1000};
};

class AppDelegate : public QObject {
  Q_OBJECT

 public:
  struct Surfaces {
    std::function<bool()> gateOpen;
    // Whether the daemon extension is known to be failed or not activated
    // (never from a development build tree). The launch decides as soon as
    // it is, or once the wait for the extension's answer runs out.
    std::function<bool()> seFailedOrNotActivated;
    // Whether no status has been read and the daemon refused the last read:
    // the launch's decision to open setup waits for a status read, and a
    // reopen brings up the main window, not setup.
    std::function<bool()> statusNotKnownYet;
    std::function<void()> showSetup;
    std::function<void()> showMain;  // empty: no main window to open
    std::function<void()> showPopover;
    // The task-bar presence (regular while the main window is up).
    std::function<void(ActivationPolicy)> setActivationPolicy;
    // Empty: the application's own windows are looked at.
    std::function<bool()> popoverVisible;
    std::function<bool()> mainCapableWindowShown;
    std::function<void()> dismissPopover;
  };
  using Timing = AppDelegateTiming;

  AppDelegate(bool devBuildTree, Surfaces surfaces, Timing timing = {}, QObject* parent = nullptr);

  void applicationDidFinishLaunching();
  // A reopen before the launch decision is held (several fold into one).
  void handleReopen();

  bool launchSettled() const { return launchSettled_; }
  bool setupAutoOpened() const { return setupAutoOpened_; }

  // Quit guard. The main window fills the hooks; while they are empty the
  // application quits at once.
  enum class QuitChoice { save, discard, cancel };
  enum class QuitReply { terminateNow, cancel, later };
  std::function<bool()> dirtyChecker;
  std::function<void(std::function<void(bool saved)>)> saveHandler;
  std::function<void()> discardHandler;
  // A save is already on its way (may be empty): the question says what
  // answering can no longer undo, and Save waits for it.
  std::function<bool()> saveInFlight;
  // Why no save could go through now (may be empty): the question then
  // offers only to keep the draft (the application keeps running) or to
  // discard it and quit.
  std::function<std::optional<std::string>()> saveBlocked;
  // The open quit question follows the save's state (the service back or
  // gone since it was asked).
  void restateQuitQuestion();
  // The open quit question, if any (for tests).
  QMessageBox* quitQuestion() const { return quitAlert_; }
  // `ask` shows "Save changes to your policy?"; `answerLater` receives the
  // outcome of a save (true quits; false leaves the application running
  // with its main window shown, where the refusal stands).
  QuitReply applicationShouldTerminate(const std::function<QuitChoice()>& ask,
                                       std::function<void(bool quit)> answerLater);
  // The application's quit: the guard above with the quit alert. It returns
  // at once; `terminate` runs once quitting is settled (at once when clean,
  // on the alert's answer, or after a successful save).
  void requestQuit(std::function<void()> terminate);

 signals:
  void launchDecided();
  // The main window's 1-s check after a reopen has run (whether or not the
  // popover had to stand in).
  void reopenFallbackChecked();

 private:
  void waitForExtension(std::chrono::steady_clock::time_point deadline);
  bool statusNotKnownYet() const;
  void decide(bool resolved);
  void settleLaunch();
  void showForReopen();
  void showPopoverIfHidden();
  bool popoverVisible() const;
  bool mainCapableWindowShown() const;
  void activateTakingMenuBar();

  bool devBuildTree_;
  Surfaces surfaces_;
  QPointer<QMessageBox> quitAlert_;
  Timing timing_;
  bool setupAutoOpened_ = false;
  bool launchSettled_ = false;
  bool reopenPending_ = false;
};

}  // namespace vantorell::menu
