// The texts of the smart-optimise sheet: title, footer note, the lines of a
// suggestion's row, its tooltip of sample paths, and which add control the
// row gets. The counts follow the user's locale (digit grouping).
#pragma once

#include <QLocale>
#include <QString>

#include <optional>
#include <set>
#include <string>

#include "VantorellMenu/Models/NoiseSuggestion.h"

namespace vantorell::menu {

struct SmartOptimizeTexts {
  enum class AddControl { add, added, blocked };

  static constexpr int kMaxSamplePaths = 15;

  static QString title(const QString& domainTitle);
  static QString explanation();
  static QString emptyMessage();
  static QString footerNote(const QString& domainTitle);
  static QString blockedToolTip();
  // "Would quiet 12,345 events · 37%".
  static QString quietLine(const NoiseSuggestion& s, const QLocale& locale = QLocale());
  // "broader: ~/proj · 60%", only with both the parent path and its share.
  static std::optional<QString> broaderLine(const NoiseSuggestion& s);
  // The path when there are no samples; else a heading and up to 15 samples.
  static QString sampleTooltip(const NoiseSuggestion& s);
  // An added suggestion stays "Added" even when it would now be blocked.
  static AddControl addControl(bool added, const std::optional<std::string>& blockedReason);
};

}  // namespace vantorell::menu
