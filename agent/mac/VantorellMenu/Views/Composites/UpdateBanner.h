// The popover's offer of a newer personal-edition release: the title,
// "What's new" when the offer names release notes, and three buttons. A
// passive view: it only calls the actions its host hands in (the host starts
// the download, or snoozes or skips through UpdateSnoozeStore and drops the
// banner).
#pragma once

#include <QWidget>

#include <functional>

#include "VantorellMenu/Updates/PersonalUpdateInfo.h"

namespace vantorell::menu {

class UpdateBanner : public QWidget {
  Q_OBJECT

 public:
  struct Actions {
    std::function<void()> onInstall;
    std::function<void()> onRemindLater;
    std::function<void()> onSkip;
    // Receives the release-notes address for "What's new".
    std::function<void(const QString&)> openLink;
  };

  // `maxWidth` (0: none) is the most the host gives the banner: where the
  // three buttons would not fit side by side in it, the two answers take a
  // row of their own instead of being cut.
  // `failure`: why the last Install Now installed nothing, shown under the
  // title (red); empty when it has not failed.
  UpdateBanner(const PersonalUpdateInfo& pending, const QString& advertisedVersion, Actions actions,
               QWidget* parent = nullptr, int maxWidth = 0, const QString& failure = {});

  static QString title(const QString& advertisedVersion);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace vantorell::menu
