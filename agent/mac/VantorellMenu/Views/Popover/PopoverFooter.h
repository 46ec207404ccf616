// The popover's last row: a blue "Open main window" button, then the
// settings and quit icon buttons at the trailing edge. It only calls back;
// the content binds the actions.
#pragma once

#include <QWidget>

#include <functional>

#include "VantorellMenu/Theme/ThemePalette.h"

class QAbstractButton;

namespace vantorell::menu {

class PopoverFooter : public QWidget {
  Q_OBJECT

 public:
  struct Actions {
    std::function<void()> onOpenMainWindow;
    std::function<void()> onSettings;
    std::function<void()> onQuit;
  };
  PopoverFooter(Actions actions, const ThemePalette& theme, QWidget* parent = nullptr);

  QAbstractButton* openMainButton() const { return openMain_; }
  QAbstractButton* settingsButton() const { return settings_; }
  QAbstractButton* quitButton() const { return quit_; }

 private:
  QAbstractButton* openMain_;
  QAbstractButton* settings_;
  QAbstractButton* quit_;
};

}  // namespace vantorell::menu
