#include "VantorellMenu/Theme/AppAppearance.h"

#include <QApplication>
#include <QPalette>

#include "VantorellMenu/AppKit/ApplicationEvents.h"
#include "VantorellMenu/Theme/ThemePalette.h"

namespace vantorell::menu {

AppAppearance::AppAppearance(std::function<AppearanceMode()> mode, QObject* parent)
    : QObject(parent), mode_(std::move(mode)) {
  // The desktop's switch reaches the application as a new application
  // palette (its theme change is turned into one by Qt while we set none).
  connect(&ApplicationEvents::shared(), &ApplicationEvents::paletteChanged, this, [this] {
    if (!applying_ && mode_() == AppearanceMode::system) ThemePalette::applyEverywhere(scheme());
  });
}

AppAppearance::~AppAppearance() = default;

tokens::Scheme AppAppearance::scheme() const {
  switch (mode_()) {
    case AppearanceMode::light: return tokens::Scheme::light;
    case AppearanceMode::dark: return tokens::Scheme::dark;
    case AppearanceMode::system: break;
  }
  return QApplication::palette().color(QPalette::Window).lightness() < 128 ? tokens::Scheme::dark
                                                                           : tokens::Scheme::light;
}

void AppAppearance::apply() {
  applying_ = true;
  const AppearanceMode mode = mode_();
  // An empty palette gives the application the platform's back, and leaves
  // it free to follow the desktop; a full one holds the forced scheme.
  QApplication::setPalette(mode == AppearanceMode::system ? QPalette()
                                                          : ThemePalette::applicationPalette(scheme()));
  applying_ = false;
  ThemePalette::applyEverywhere(scheme());
}

}  // namespace vantorell::menu
