// The small coloured capsule in the popover header naming the protection
// mode ("Enforce", "Break-glass · 4:59", ...).
#pragma once

#include <QWidget>

#include "VantorellMenu/ViewModels/StatusPillModel.h"

namespace vantorell::menu {

class StatusPill : public QWidget {
  Q_OBJECT

 public:
  explicit StatusPill(StatusPillStatus status, QWidget* parent = nullptr);
  QString label() const;
  QColor tone() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  StatusPillStatus status_;
};

}  // namespace vantorell::menu
