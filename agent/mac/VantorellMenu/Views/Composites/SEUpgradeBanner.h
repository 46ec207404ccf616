// The popover's notice about the daemon extension's replacement: blue while
// the replacement waits for the user's approval, orange with "Open System
// Settings" when the request failed; nothing (and no space) in every other
// state. The host places it with the shared upgrade coordinator. On Linux
// the settings link opens nothing and says so in the log.
#pragma once

#include <QWidget>

#include <functional>

#include "VantorellMenu/ViewModels/SEUpgradeCoordinator.h"

namespace vantorell::menu {

class TrailingButtons;

class SEUpgradeBannerContent : public QWidget {
  Q_OBJECT

 public:
  enum class Form { none, orange, blue };
  static Form formFor(SEUpgradeCoordinator::State state);

  SEUpgradeBannerContent(SEUpgradeCoordinator::State state, std::function<void()> onOpenSettings,
                         QWidget* parent = nullptr);
  Form form() const { return form_; }
  // Only the orange form has a button.
  TrailingButtons* buttons() const { return buttons_; }

 protected:
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  Form form_;
  TrailingButtons* buttons_ = nullptr;
};

class SEUpgradeBanner : public QWidget {
  Q_OBJECT

 public:
  // `openSettings` opens the settings' security pane (the host's link).
  SEUpgradeBanner(SEUpgradeCoordinator& coordinator, std::function<void()> openSettings, QWidget* parent = nullptr);
  SEUpgradeBannerContent* content() const { return content_; }

 private:
  void rebuild();
  SEUpgradeCoordinator& coordinator_;
  std::function<void()> openSettings_;
  SEUpgradeBannerContent* content_ = nullptr;
};

}  // namespace vantorell::menu
