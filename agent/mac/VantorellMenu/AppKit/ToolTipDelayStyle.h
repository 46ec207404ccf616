// The application's proxy over the platform's style: it answers the tooltip
// wake-up hint with the delay kept in the preferences, and draws the text of
// labels, buttons and the style's other items at the kit fonts' exact sizes
// (half pixels included, see Theme/KitText.h).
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
  void drawItemText(QPainter* painter, const QRect& rect, int flags, const QPalette& pal, bool enabled,
                    const QString& text, QPalette::ColorRole textRole = QPalette::NoRole) const override;

  // Stores kDelayMs under `key` and puts the style, with that delay,
  // over the application's own.
  static void install(PreferencesStore& prefs, std::string_view key);

 private:
  int delayMs_;
};

}  // namespace vantorell::menu
