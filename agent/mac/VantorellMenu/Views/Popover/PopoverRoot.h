// The root of the menu-bar popover: the content once setup is complete,
// otherwise a small prompt whose "Finish setup" opens the setup checklist.
// It decides again on every change of the status model and of the extension
// state; the content is made afresh each time it replaces the prompt.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

#include "VantorellMenu/Views/Popover/PopoverContent.h"

#include <QAbstractButton>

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

  // The face now shown: exactly one of the two is set.
  PopoverContent* content() const { return content_; }
  QAbstractButton* finishSetupButton() const { return finishSetup_; }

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
  QPointer<QAbstractButton> finishSetup_;
  QPointer<PopoverContent> content_;
};

}  // namespace vantorell::menu
