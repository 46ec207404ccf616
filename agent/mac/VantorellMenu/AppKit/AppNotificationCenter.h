// The application's in-process notifications: a name posted on the GUI
// thread reaches every listener at once. The popover's two names live here.
#pragma once

#include <QObject>
#include <QString>

namespace vantorell::menu {

// A re-open of the application asks the open popover to close.
inline const QString kDismissPopoverNotification = QStringLiteral("com.brantova.orvane.dismissPopover");
// The popover window has just opened.
inline const QString kPopoverOpenedNotification = QStringLiteral("com.brantova.orvane.popoverOpened");

class AppNotificationCenter : public QObject {
  Q_OBJECT

 public:
  static AppNotificationCenter& shared();
  // Delivered synchronously to every connected listener.
  void post(const QString& name) { emit posted(name); }

 signals:
  void posted(const QString& name);
};

}  // namespace vantorell::menu
