// The popover's notice for an update this Mac cannot take yet: "Update X is
// available", what macOS it needs, and a link to the platform vendor's
// article on updating macOS (opened in the browser). Informs only.
#pragma once

#include <QString>
#include <functional>
#include <QWidget>

#include "VantorellMenu/Theme/ThemePalette.h"

namespace vantorell::menu {

class MacOSUpgradeRequiredBanner : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kHowToUpdateUrl = "https://support.apple.com/en-us/108382";

  // Both texts are shown as given (they come from the update feed). The
  // link hands its address to `openLink` (the host's way to the browser).
  MacOSUpgradeRequiredBanner(const QString& updateVersion, const QString& requiresMacOS, const ThemePalette& theme,
                             std::function<void(const QString& url)> openLink = {}, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace vantorell::menu
