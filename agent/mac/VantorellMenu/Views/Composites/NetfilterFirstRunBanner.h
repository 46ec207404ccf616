// The popover's notice when the network filter's first run needs the user:
// a tinted row with the state's symbol, message and buttons ("Retry", and
// "Open Settings" where approval is missing). Draws nothing and takes no
// space while no run happened, one runs or it succeeded.
// `NetfilterFirstRunBannerContent` draws one state; `NetfilterFirstRunBanner`
// follows the coordinator. The host adds 14 points of horizontal padding,
// starts Retry through VantorellMenuApp::runFirstRunAndStartRelay() and opens
// the settings' network-extension pane for Open Settings.
#pragma once

#include <QWidget>

#include <functional>

#include "VantorellMenu/NetworkFilter/FirstRunUiState.h"
#include "VantorellMenu/NetworkFilter/NetfilterFirstRunBannerText.h"

namespace vantorell::menu {

class NetworkFilterFirstRunCoordinator;
class TrailingButtons;

class NetfilterFirstRunBannerContent : public QWidget {
  Q_OBJECT

 public:
  NetfilterFirstRunBannerContent(const FirstRunUiState& state, std::function<void()> onRetry,
                                 std::function<void()> onOpenSettings, QWidget* parent = nullptr);
  const NetfilterFirstRunBannerText& look() const { return look_; }
  // None while the banner shows nothing.
  TrailingButtons* buttons() const { return buttons_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  NetfilterFirstRunBannerText look_;
  TrailingButtons* buttons_ = nullptr;
};

class NetfilterFirstRunBanner : public QWidget {
  Q_OBJECT

 public:
  NetfilterFirstRunBanner(NetworkFilterFirstRunCoordinator& coordinator, std::function<void()> onRetry,
                          std::function<void()> onOpenSettings, QWidget* parent = nullptr);
  NetfilterFirstRunBannerContent* content() const { return content_; }

 private:
  void rebuild();

  NetworkFilterFirstRunCoordinator& coordinator_;
  std::function<void()> onRetry_;
  std::function<void()> onOpenSettings_;
  NetfilterFirstRunBannerContent* content_ = nullptr;
};

}  // namespace vantorell::menu
