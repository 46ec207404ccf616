// The maker's service announcement in the main window: severity icon, the
// feed's text (plain, at most two lines), "Open" for an https link and a
// dismiss button when the banner may be dismissed. The host builds it only
// for a banner that is present, not dismissed and allowed by
// AnnouncementRules::shouldShow; dismissing is the host's (it stores the id
// through DismissedBanners and drops the view).
#pragma once

#include <QWidget>

#include <functional>

#include "VantorellMenu/ViewModels/AnnouncementRules.h"

class QLabel;

namespace vantorell::menu {

class SymbolView;

class AnnouncementBannerView : public QWidget {
  Q_OBJECT

 public:
  // `openLink` receives the https link when "Open" is pressed (the host hands
  // it to the browser); `onDismiss` runs once per press of the dismiss button.
  AnnouncementBannerView(const AnnouncementBanner& banner, std::function<void()> onDismiss,
                         std::function<void(const QString&)> openLink, QWidget* parent = nullptr);

  static QColor tint(const std::string& severity);
  QSize sizeHint() const override;

 protected:
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void fitText();

  AnnouncementBanner banner_;
  QColor tint_;
  QLabel* text_ = nullptr;
  SymbolView* icon_ = nullptr;
};

}  // namespace vantorell::menu
