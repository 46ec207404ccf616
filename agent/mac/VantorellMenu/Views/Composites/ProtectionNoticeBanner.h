// The warning band under the main window's header while there is a
// protection notice: a warning sign, the notice's message (plain text, at
// most three lines) and, when the notice asks for it, "Finish setup".
#pragma once

#include <QWidget>

#include <functional>

#include "VantorellMenu/Models/ProtectionState.h"

class QLabel;

namespace vantorell::menu {

class KitButton;

class ProtectionNoticeBanner : public QWidget {
  Q_OBJECT

 public:
  ProtectionNoticeBanner(const ProtectionNotice& notice, std::function<void()> onFinishSetup,
                         QWidget* parent = nullptr);

  QString message() const;
  // Present only when the notice carries the finish-setup action.
  KitButton* finishSetupButton() const { return finishSetup_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QLabel* message_;
  KitButton* finishSetup_ = nullptr;
};

}  // namespace vantorell::menu
