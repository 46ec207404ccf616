// The three counters under the popover header: 24-hour blocked (red toned),
// 24-hour logged and the monitored tool groups (blue), in equal cells split
// by thin rules. Passive: its host hands it the numbers.
#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>

#include "VantorellMenu/Theme/ThemePalette.h"

namespace vantorell::menu {

class PopoverStatsStrip : public QWidget {
  Q_OBJECT

 public:
  // A count not known yet: shown as a dash, never as 0.
  static constexpr int64_t kNotKnown = -1;
  // `monitoredAtLeast`: counted from a list the daemon cut short, so more
  // may run ("3+").
  PopoverStatsStrip(int64_t blocked, int64_t logged, int64_t monitored, const ThemePalette& theme,
                    QWidget* parent = nullptr, bool monitoredAtLeast = false);

  // The locale's grouped integer; the untranslated C locale reads as English
  // ("1,200,000"), so the digits are grouped everywhere.
  static QString formatCount(int64_t value);
};

}  // namespace vantorell::menu
