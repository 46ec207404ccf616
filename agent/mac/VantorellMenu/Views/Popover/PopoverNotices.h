// The popover's small fixed notices: the event store is churning (flood),
// the menu and daemon versions do not fit (version skew), the built-in tool
// list is the fallback one, the daemon cannot list monitored processes, the
// status shown is not current, and what the daemon's status says it could
// not carry or check.
// Each takes its inputs at construction and has no actions; its object name
// is its kind ("MenuBarFloodBanner", ...).
#pragma once

#include <QWidget>

#include <cstdint>

#include "VantorellMenu/Models/PopoverContentModel.h"
#include "VantorellMenu/Models/StatusNotices.h"
#include "VantorellMenu/Theme/ThemePalette.h"

namespace vantorell::menu {

QWidget* MakeFloodBanner(int64_t windowSeconds, const ThemePalette& theme, QWidget* parent = nullptr);
QWidget* MakeVersionSkewBanner(const VersionSkewNotice& notice, const ThemePalette& theme, QWidget* parent = nullptr);
// "MenuBarStatusNotice": the notice's headline over its sentence.
QWidget* MakeStatusNotice(const StatusNotice& notice, const ThemePalette& theme, QWidget* parent = nullptr);
QWidget* MakeFallbackBanner(const ThemePalette& theme, QWidget* parent = nullptr);
// "MenuBarStatusNotCurrent": the status shown is the last one read, the
// daemon having answered the latest read without it.
QWidget* MakeStatusNotCurrent(const ThemePalette& theme, QWidget* parent = nullptr);
QString StatusNotCurrentText();
// In place of the monitored tools: `state` beside the title ("unavailable",
// "not read yet"), `sentence` below it, saying why.
QWidget* MakeMonitoredUnavailable(const ThemePalette& theme, const QString& state, const QString& sentence,
                                  QWidget* parent = nullptr);

// The platform's orange of the warning icons.
QColor PlatformOrange();

}  // namespace vantorell::menu
