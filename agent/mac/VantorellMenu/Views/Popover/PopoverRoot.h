// The root of the menu-bar popover: the content once setup is complete,
// otherwise a small prompt whose "Finish setup" opens the setup checklist,
// over every notice the daemon's status calls for;
// while no status has been read and the daemon refused the read, a line that
// says so in the prompt's place (neither protected nor not is known).
// It decides again on every change of the status model and of the extension
// state; the content is made afresh each time it replaces the prompt.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

#include "VantorellMenu/Models/StatusNotices.h"
#include "VantorellMenu/Views/Popover/PopoverContent.h"

#include <QAbstractButton>
#include <QLabel>

namespace vantorell::menu {

class SystemExtensionState;

class PopoverRoot : public QWidget {
  Q_OBJECT

 public:
  struct Setup {
    // The setup gate: extension active, daemon protecting, network filter ready.
    std::function<bool()> gateOpen;
    std::function<void()> showSetupWindow;
    // The daemon extension's state behind the gate: refreshed each time the
    // root comes on screen, and each change decides the face again.
    SystemExtensionState* extensionState = nullptr;
  };

  PopoverRoot(StatusViewModel& vm, Setup setup, PopoverEnvironment env, tokens::Scheme scheme,
              QWidget* parent = nullptr);

  static QString promptText() { return tr("Not protected \u2014 finish setting up Orvane"); }
  // The prompt's line: "Not protected" only while enforcement is not running;
  // programs and files said protected only in the enforcing working mode.
  static QString promptTextFor(const std::optional<DaemonStatus>& status, const ProtectionState& protection);
  static QString notKnownYetText() {
    return tr("Orvane couldn't read the service's status yet, so whether this Mac is protected isn't known. Orvane "
              "asks again shortly.");
  }

  // The face now shown: the content, or a prompt (with "Finish setup"
  // unless the status is not known yet).
  PopoverContent* content() const { return content_; }
  QAbstractButton* finishSetupButton() const { return finishSetup_; }
  QString promptShown() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void decide();
  void clearFace();

  StatusViewModel& vm_;
  Setup setup_;
  PopoverEnvironment env_;
  tokens::Scheme scheme_;
  QPointer<QWidget> prompt_;
  QPointer<QLabel> promptLabel_;
  bool promptNotKnownYet_ = false;
  std::vector<StatusNotice> promptNotices_;
  QPointer<QAbstractButton> finishSetup_;
  QPointer<PopoverContent> content_;
};

}  // namespace vantorell::menu
