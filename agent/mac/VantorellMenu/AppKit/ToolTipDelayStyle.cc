#include "VantorellMenu/AppKit/ToolTipDelayStyle.h"

#include <QApplication>

#include "VantorellMenu/Preferences/PreferencesStore.h"

namespace vantorell::menu {

ToolTipDelayStyle::ToolTipDelayStyle(int delayMs, QStyle* base) : QProxyStyle(base), delayMs_(delayMs) {}

int ToolTipDelayStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                                 QStyleHintReturn* returnData) const {
  if (hint == SH_ToolTip_WakeUpDelay) return delayMs_;
  return QProxyStyle::styleHint(hint, option, widget, returnData);
}

void ToolTipDelayStyle::install(PreferencesStore& prefs, std::string_view key) {
  prefs.setInteger(key, kDelayMs);
  const int64_t stored = prefs.integer(key).value_or(kDelayMs);
  const int delay = stored >= 0 && stored <= 60000 ? static_cast<int>(stored) : kDelayMs;
  if (auto* current = qobject_cast<ToolTipDelayStyle*>(QApplication::style())) {
    current->delayMs_ = delay;
    return;
  }
  // The proxy keeps the application's style (one given on the command line
  // included) as its base, and owns it from here on.
  QApplication::setStyle(new ToolTipDelayStyle(delay, QApplication::style()));
}

}  // namespace vantorell::menu
