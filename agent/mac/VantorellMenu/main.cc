// VantorellMenu: the menu-bar application.
#include <QApplication>

#include "VantorellMenu/VantorellMenuApp.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The application lives in the tray: closing its last window does not quit it.
  QApplication::setQuitOnLastWindowClosed(false);
  vantorell::menu::VantorellMenuApp shell(QCoreApplication::applicationFilePath().toStdString());
  if (!shell.start(argc, argv)) return 0;
  return QApplication::exec();
}
