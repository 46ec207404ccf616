// The application's tooltip delay: a proxy over the platform's style that
// answers the tooltip wake-up hint with the delay kept in the preferences.
#pragma once

#include <QProxyStyle>

#include <string_view>

namespace vantorell::menu {

class PreferencesStore;

class ToolTipDelayStyle : public QProxyStyle {
  Q_OBJECT

 public:
  static constexpr int kDelayMs = 400;

  // Over `base` (the proxy owns it); the platform's default style without one.
  explicit ToolTipDelayStyle(int delayMs, QStyle* base = nullptr);
  int delayMs() const { return delayMs_; }

  int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                QStyleHintReturn* returnData = nullptr) const override;

  // Stores kDelayMs under `key` and puts the style, with the stored delay,
  // over the application's own.
  static void install(PreferencesStore& prefs, std::string_view key);

 private:
  int delayMs_;
};

}  // namespace vantorell::menu
