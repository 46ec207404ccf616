// Puts the application palette back as it was when the guard was made: the
// platform's own (following the desktop) or the one set before.
#pragma once

#include <QApplication>
#include <QPalette>

namespace vantorell::menu::testing {

class AppPaletteGuard {
 public:
  AppPaletteGuard()
      : wasSet_(QCoreApplication::testAttribute(Qt::AA_SetPalette)), saved_(QApplication::palette()) {}
  ~AppPaletteGuard() { QApplication::setPalette(wasSet_ ? saved_ : QPalette()); }
  AppPaletteGuard(const AppPaletteGuard&) = delete;
  AppPaletteGuard& operator=(const AppPaletteGuard&) = delete;

  // What a desktop switch does to the palette of an application that sets none.
  static void desktopSwitch(const QColor& window, const QColor& text) {
    QPalette pal = QApplication::palette();
    pal.setColor(QPalette::Window, window);
    pal.setColor(QPalette::WindowText, text);
    QApplication::setPalette(pal);
  }

 private:
  bool wasSet_;
  QPalette saved_;
};

}  // namespace vantorell::menu::testing
