// VantorellMenu: the menu-bar application.
#include <QApplication>

#include <cstring>

#include "VantorellMenu/NetworkFilter/NEFilterStateProbe.h"
#include "VantorellMenu/VantorellMenuApp.h"

int main(int argc, char** argv) {
  // The probe prints one line and exits: it needs no display, so it runs
  // before the GUI application (which aborts where there is none) exists.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], vantorell::menu::VantorellMenuApp::kProbeFlag) == 0) {
      vantorell::menu::NEFilterStateProbe::runAndExit();
    }
  }
  QApplication app(argc, argv);
  // The application lives in the tray: closing its last window does not quit it.
  QApplication::setQuitOnLastWindowClosed(false);
  vantorell::menu::VantorellMenuApp shell(QCoreApplication::applicationFilePath().toStdString());
  if (!shell.start(argc, argv)) return 0;
  return QApplication::exec();
}
