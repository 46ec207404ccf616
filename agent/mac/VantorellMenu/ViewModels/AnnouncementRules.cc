/*
 * Decides from a cached snapshot which banner to draw, testing presence, then dismissal, then
 * shouldShow. The link and severity rules stand apart from that path, and no state is kept between
 * calls.
 */
#include "VantorellMenu/ViewModels/AnnouncementRules.h"

#include <QString>
#include <QUrl>

namespace vantorell::menu {

bool AnnouncementRules::shouldShow(const AnnouncementBanner& banner, std::string_view currentVersion,
                                   std::string_view minimumRecommendedVersion, bool serviceAnnouncementsEnabled) {
  if (!serviceAnnouncementsEnabled) return false;
  // Only a critical banner depends on the version: with a minimum of 2.1.0, version 2.1.0 hides it
  // and 2.0.9 still shows it.
  if (banner.severity == "critical" && VersionString::compare(currentVersion, minimumRecommendedVersion) >= 0)
    return false;
  return true;
}

std::optional<AnnouncementBanner> AnnouncementRules::bannerToShow(
    const std::optional<AnnouncementSnapshot>& snapshot, const std::function<bool(const std::string& id)>& isDismissed,
    std::string_view currentVersion, bool serviceAnnouncementsEnabled) {
  if (!snapshot || !snapshot->banner) return std::nullopt;
  const AnnouncementBanner& banner = *snapshot->banner;
  // An empty isDismissed counts as nothing dismissed; calling it unchecked would throw.
  if (isDismissed && isDismissed(banner.id)) return std::nullopt;
  if (!shouldShow(banner, currentVersion, snapshot->minimumRecommendedVersion, serviceAnnouncementsEnabled))
    return std::nullopt;
  return banner;
}

bool AnnouncementRules::isAllowedLink(std::string_view link) {
  if (link.empty()) return false;
  // Strict parsing makes a malformed link invalid, where the default tolerant mode would try to
  // repair it.
  QUrl url(QString::fromUtf8(link.data(), static_cast<qsizetype>(link.size())), QUrl::StrictMode);
  return url.isValid() && !url.isRelative() && url.scheme().toLower() == QStringLiteral("https");
}

AnnouncementRules::SeverityStyle AnnouncementRules::styleFor(std::string_view severity) {
  if (severity == "critical") return {"exclamationmark.triangle.fill", SeverityStyle::Tint::red};
  if (severity == "warning") return {"exclamationmark.circle.fill", SeverityStyle::Tint::yellow};
  if (severity == "info") return {"info.circle.fill", SeverityStyle::Tint::green};
  // Matching is exact, so "Critical" or an unknown severity lands here and gets the neutral style.
  return {"questionmark.circle", SeverityStyle::Tint::gray};
}

}  // namespace vantorell::menu
