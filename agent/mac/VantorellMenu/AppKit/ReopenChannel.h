// How a second launch reaches the running application: the running one
// listens on a local socket beside its singleton lock, readable and writable
// by the same user only; a second launch that finds the lock held sends
// "reopen" there and exits, and the running one brings up the surface that
// fits (the delegate's reopen).
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <string>

class QLocalServer;

namespace vantorell::menu {

class ReopenChannel : public QObject {
  Q_OBJECT

 public:
  explicit ReopenChannel(QObject* parent = nullptr);

  // "<home>/Library/Caches/com.brantova.orvane.menu.reopen".
  static std::string socketPath(const std::string& home);
  // Call only while holding the singleton lock: a socket left by an earlier
  // run is removed first. False (with the reason in `error`) when listening fails.
  bool listen(const std::string& path, std::function<void()> onReopen, std::string* error = nullptr);
  // From a second launch: asks the running application to reopen. False when
  // nobody answers within `timeoutMs`.
  static bool requestReopen(const std::string& path, int timeoutMs = 1000);

 private:
  QLocalServer* server_ = nullptr;
  std::function<void()> onReopen_;
};

}  // namespace vantorell::menu
