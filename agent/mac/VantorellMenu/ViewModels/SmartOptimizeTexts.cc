/*
 * Composes the sheet's texts from fixed wording and a suggestion's values, and picks the row's add
 * control. It keeps no state; optional values decide whether a line appears at all.
 */
#include "VantorellMenu/ViewModels/SmartOptimizeTexts.h"

#include <QStringList>

namespace vantorell::menu {

QString SmartOptimizeTexts::title(const QString& domainTitle) {
  return QStringLiteral("Smart optimize \u2014 ") + domainTitle + QStringLiteral(" rules");
}

QString SmartOptimizeTexts::explanation() {
  return QStringLiteral(
      "These items are flooding your event log with routine AI-agent activity. Approve the ones that look fine "
      "to stop logging them.");
}

QString SmartOptimizeTexts::emptyMessage() {
  return QStringLiteral("Nothing to optimize \u2014 nothing is dominating the log.");
}

QString SmartOptimizeTexts::footerNote(const QString& domainTitle) {
  return QStringLiteral("Added rules appear in your ") + domainTitle + QStringLiteral(" rules \u2014 Save to apply.");
}

QString SmartOptimizeTexts::blockedToolTip() { return QStringLiteral("This suggestion can't be added from the menu."); }

QString SmartOptimizeTexts::quietLine(const NoiseSuggestion& s, const QLocale& locale) {
  // Only the count goes through the locale, so 12345 may read "12,345"; the percentage is written
  // as a plain number.
  return QStringLiteral("Would quiet ") + locale.toString(static_cast<qlonglong>(s.count)) +
         QStringLiteral(" events \u00b7 ") + QString::number(s.pct) + QStringLiteral("%");
}

std::optional<QString> SmartOptimizeTexts::broaderLine(const NoiseSuggestion& s) {
  if (!s.parentPath || !s.parentPct) return std::nullopt;
  return QStringLiteral("broader: ") + QString::fromStdString(NoiseSuggestion::displayPath(*s.parentPath)) +
         QStringLiteral(" \u00b7 ") + QString::number(*s.parentPct) + QStringLiteral("%");
}

QString SmartOptimizeTexts::sampleTooltip(const NoiseSuggestion& s) {
  // The fallback shows the path as stored, while samples below go through displayPath.
  if (s.samplePaths.empty()) return QString::fromStdString(s.path);
  QStringList lines{QStringLiteral("Busiest files here:")};
  // Stops at the shorter of the list and the limit: 20 samples give the heading and 15 lines, 3
  // samples give the heading and 3.
  for (size_t i = 0; i < s.samplePaths.size() && i < static_cast<size_t>(kMaxSamplePaths); ++i) {
    lines << QStringLiteral("  ") + QString::fromStdString(NoiseSuggestion::displayPath(s.samplePaths[i]));
  }
  return lines.join(QLatin1Char('\n'));
}

SmartOptimizeTexts::AddControl SmartOptimizeTexts::addControl(bool added,
                                                              const std::optional<std::string>& blockedReason) {
  // Tested first, so added wins over blocked. After that the mere presence of a reason blocks,
  // even an empty one.
  if (added) return AddControl::added;
  return blockedReason ? AddControl::blocked : AddControl::add;
}

}  // namespace vantorell::menu
