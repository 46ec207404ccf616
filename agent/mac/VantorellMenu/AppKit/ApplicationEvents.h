// The application-wide events that several parts of the application follow:
// a new application palette (the desktop's scheme, or one the application
// set) and a window shown or hidden. Every event of the application passes
// an application-wide filter, so there is one such filter, here, and its
// followers connect to its signals.
#pragma once

#include <QObject>

class QWidget;

namespace vantorell::menu {

class ApplicationEvents : public QObject {
  Q_OBJECT

 public:
  // The application's one instance: made on first use (an application must
  // exist) and gone with the application.
  static ApplicationEvents& shared();

 signals:
  void paletteChanged();
  void windowShown(QWidget* window);
  // Hidden or closed; a window that closes may report both.
  void windowHidden(QWidget* window);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  using QObject::QObject;
};

}  // namespace vantorell::menu
