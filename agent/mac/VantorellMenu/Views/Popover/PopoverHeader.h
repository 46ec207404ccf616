// The popover's first row: the blue product tile, "Orvane", the daemon line
// ("daemon · pid 4711 · up 1h 2m") and the status pill at the trailing edge.
// Passive: its host hands it every value.
#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>

#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/ViewModels/StatusPillModel.h"

class QLabel;

namespace vantorell::menu {

class PopoverHeader : public QWidget {
  Q_OBJECT

 public:
  PopoverHeader(int64_t pid, const QString& uptime, const StatusPillStatus& status, const ThemePalette& theme,
                QWidget* parent = nullptr);

  // The pid in plain decimal, never grouped.
  static QString daemonLine(int64_t pid, const QString& uptime);
  QString daemonLineText() const;

 private:
  QLabel* daemonLine_;
};

}  // namespace vantorell::menu
