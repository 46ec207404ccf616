// What every screen file of the screenshot renderer shares: writing a PNG,
// grabbing a widget offscreen, and registering a group of screens. Each area of
// the application keeps its screens in its own file under screens/, so adding
// screens never touches another area's file.
#pragma once

#include <QApplication>
#include <QImage>
#include <QString>
#include <QWidget>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "VantorellMenu/Theme/DesignTokens.h"

namespace vantorell::menu::screens {

// Every screen renders twice, once per scheme: the light pass writes
// <name>.png, the dark pass <name>-dark.png. Screens build their windows in
// PassScheme().
inline tokens::Scheme& PassSchemeSlot() {
  static tokens::Scheme scheme = tokens::Scheme::light;
  return scheme;
}
inline tokens::Scheme PassScheme() { return PassSchemeSlot(); }
inline bool DarkPass() { return PassScheme() == tokens::Scheme::dark; }
inline tokens::Scheme OtherScheme() { return DarkPass() ? tokens::Scheme::light : tokens::Scheme::dark; }

inline bool Save(const QImage& image, const QString& dir, const QString& name) {
  QString path = dir + "/" + name + (DarkPass() ? "-dark" : "") + ".png";
  if (!image.save(path)) {
    std::fprintf(stderr, "screenshots: cannot write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s\n", qPrintable(path));
  return true;
}

inline QImage Grab(QWidget& w) {
  w.adjustSize();
  w.show();
  QApplication::processEvents();
  return w.grab().toImage();
}

// A group renders its screens into `out` and answers whether all were written.
struct ScreenGroup {
  std::string name;
  std::function<bool(const QString& out)> render;
};

inline std::vector<ScreenGroup>& RegisteredScreenGroups() {
  static std::vector<ScreenGroup> groups;
  return groups;
}

// At namespace scope in a screen file:
//   static screens::RegisterScreens reg("rules-file", [](const QString& out) { … });
struct RegisterScreens {
  RegisterScreens(std::string name, std::function<bool(const QString& out)> render) {
    RegisteredScreenGroups().push_back({std::move(name), std::move(render)});
  }
};

}  // namespace vantorell::menu::screens
