// The popover of a running status model, opened as a click opens it and
// saved once its first answer has landed.
#pragma once

#include <QRect>
#include <QString>
#include <QTest>

#include "VantorellMenu/Models/ProtectionState.h"
#include "VantorellMenu/ViewModels/StatusViewModel.h"
#include "VantorellMenu/Views/Popover/PopoverWindow.h"
#include "screens/ScreenKit.h"

namespace vantorell::menu::screens {

inline bool SavePopover(StatusViewModel& vm, const QString& out, const QString& name) {
  PopoverRoot::Setup setup;
  setup.gateOpen = [&vm] { return ProtectionState::derive(vm.status(), vm.health()).isProtected(); };
  PopoverWindow popover(vm, setup, {}, PassScheme());
  popover.openAt(QRect());
  // Opening asks again: let its answer land before the grab.
  QTest::qWait(300);
  vm.stop();
  popover.adjustSize();
  return Save(popover.grab().toImage(), out, name);
}

}  // namespace vantorell::menu::screens
