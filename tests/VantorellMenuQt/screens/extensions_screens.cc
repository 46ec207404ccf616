// The network filter's first-run banner in each state that shows a row, and
// the extension upgrade banner's two forms, on a popover-wide card in the
// pass's scheme.
#include <QVBoxLayout>

#include "VantorellMenu/Views/Composites/NetfilterFirstRunBanner.h"
#include "VantorellMenu/Views/Composites/SEUpgradeBanner.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "screens/ScreenKit.h"

namespace vantorell::menu {
namespace {

bool RenderOnCard(const QString& out, const QString& name, const std::function<QWidget*(QWidget*)>& make) {
  QWidget card;
  ThemePalette::apply(&card, screens::PassScheme());
  card.setFixedWidth(360);
  auto* layout = new QVBoxLayout(&card);
  layout->setContentsMargins(14 - 8, 12, 14 - 8, 12);
  layout->addWidget(make(&card));
  return screens::Save(screens::Grab(card), out, name);
}

bool RenderFirstRunBanner(const QString& out, const QString& name, const FirstRunUiState& state) {
  return RenderOnCard(out, name,
                      [&](QWidget* card) { return new NetfilterFirstRunBannerContent(state, [] {}, [] {}, card); });
}

bool RenderUpgradeBanner(const QString& out, const QString& name, SEUpgradeCoordinator::State state) {
  return RenderOnCard(out, name, [&](QWidget* card) { return new SEUpgradeBannerContent(state, [] {}, card); });
}

screens::RegisterScreens reg("extensions", [](const QString& out) {
  using Kind = FirstRunUiState::Kind;
  bool ok = RenderFirstRunBanner(out, "netfilter-first-run-daemon-unreachable", {Kind::daemonUnreachable, {}});
  ok &= RenderFirstRunBanner(out, "netfilter-first-run-activation-denied", {Kind::activationDenied, {}});
  ok &= RenderFirstRunBanner(out, "netfilter-first-run-activation-timeout", {Kind::activationTimeout, {}});
  ok &= RenderFirstRunBanner(out, "netfilter-first-run-enable-failed",
                             FirstRunUiState::enableFailed("The network filter configuration is missing or isn't "
                                                           "Orvane's"));
  ok &= RenderUpgradeBanner(out, "se-upgrade-approve-orange", SEUpgradeCoordinator::State::mismatchNoPending);
  ok &= RenderUpgradeBanner(out, "se-upgrade-waiting-blue", SEUpgradeCoordinator::State::mismatchPending);
  return ok;
});

}  // namespace
}  // namespace vantorell::menu
