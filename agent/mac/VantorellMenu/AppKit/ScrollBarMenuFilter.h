// Turns off the scroll bars' built-in context menu ("Scroll here", "Top",
// "Page up" …) in every window of the application. Qt pops that menu up
// with QMenu::exec inside the right-button press, a loop of its own in which
// a deferred delete (a window a finished save closes, say) would free
// widgets whose events are still on the stack. One filter on the
// application catches every scroll bar, those of scroll areas made later
// included.
#pragma once

#include <QObject>

class QCoreApplication;

namespace vantorell::menu {

class ScrollBarMenuFilter : public QObject {
  Q_OBJECT

 public:
  // Installs the filter on `app` once; later calls find it there.
  static void install(QCoreApplication& app);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  using QObject::QObject;
};

}  // namespace vantorell::menu
