// The application's appearance as the preference asks for it: forced light
// or dark, or the desktop's own scheme. It keeps the application palette (the
// one alerts, menus and tooltips take) in that scheme, and moves every open
// themed window to it whenever the preference or, while the preference is
// "system", the desktop's palette changes.
#pragma once

#include <QObject>

#include <functional>

#include "VantorellMenu/Preferences/PreferencesStore.h"
#include "VantorellMenu/Theme/DesignTokens.h"

namespace vantorell::menu {

class AppAppearance : public QObject {
  Q_OBJECT

 public:
  // `mode` reads the preference each time it is needed.
  explicit AppAppearance(std::function<AppearanceMode()> mode, QObject* parent = nullptr);
  ~AppAppearance() override;

  // The scheme in effect: the forced one, or the desktop palette's lightness.
  tokens::Scheme scheme() const;
  // After the preference changed (and once at start): the application
  // palette for the mode, then every themed window in the scheme.
  void apply();

 private:
  std::function<AppearanceMode()> mode_;
  bool applying_ = false;  // our own palette change comes back as an event
};

}  // namespace vantorell::menu
