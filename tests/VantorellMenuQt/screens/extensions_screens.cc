// The network filter's first-run banner in each state that shows a row (a
// failed run's as the coordinator words it), and the extension upgrade
// banner's two forms, on a popover-wide card in the pass's scheme.
#include <QApplication>
#include <QVBoxLayout>

#include "VantorellMenu/Models/PopoverContentModel.h"
#include "VantorellMenu/NetworkFilter/NetworkFilterFirstRunCoordinator.h"
#include "VantorellMenu/Views/Composites/NetfilterFirstRunBanner.h"
#include "VantorellMenu/Views/Composites/SEUpgradeBanner.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "screens/ScreenKit.h"
#include "support/DaemonScene.h"

namespace vantorell::menu {
namespace {

bool RenderOnCard(const QString& out, const QString& name, const std::function<QWidget*(QWidget*)>& make) {
  QWidget card;
  ThemePalette::apply(&card, screens::PassScheme());
  // The popover's column and the inset it gives these banners.
  card.setFixedWidth(PopoverContentModel::kWidth);
  auto* layout = new QVBoxLayout(&card);
  layout->setContentsMargins(14, 12, 14, 12);
  layout->addWidget(make(&card));
  // A window's own adjustSize measures a wrapping message at its size hint's
  // width, not at the card's: the card takes the height its banner needs at
  // the column's width, measured again once the banner has placed its buttons.
  for (int pass = 0; pass < 2; ++pass) {
    const int height = card.heightForWidth(card.width());
    card.setFixedHeight(height > 0 ? height : card.sizeHint().height());
    card.show();
    QApplication::processEvents();
  }
  return screens::Save(card.grab().toImage(), out, name);
}

bool RenderFirstRunBanner(const QString& out, const QString& name, const FirstRunUiState& state) {
  return RenderOnCard(out, name,
                      [&](QWidget* card) { return new NetfilterFirstRunBannerContent(state, [] {}, [] {}, card); });
}

// The state a first run ends in when the system answers the activation
// with `result`, as the coordinator says it.
FirstRunUiState RunEndingIn(NetfilterActivationResult result) {
  NetworkFilterFirstRunCoordinator::Steps steps;
  steps.preflightDisable = [] {};
  steps.firstSubscribeMessage = [](double) { return std::string(R"({"version":1,"rules":[]})"); };
  steps.prepareForActivation = [](const std::string&) {};
  steps.submitActivation = [result](double) { return result; };
  steps.enableFilter = [] {};
  NetworkFilterFirstRunCoordinator coordinator(std::move(steps));
  bool done = false;
  coordinator.runFirstRun([&] { done = true; });
  if (!testing::WaitFor([&] { return done; })) std::fprintf(stderr, "screenshots: the first run never ended\n");
  return coordinator.uiState();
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
  ok &= RenderFirstRunBanner(out, "netfilter-first-run-restart-needed",
                             RunEndingIn({NetfilterActivationResult::Kind::rebootRequired, {}}));
  ok &= RenderUpgradeBanner(out, "se-upgrade-approve-orange", SEUpgradeCoordinator::State::mismatchNoPending);
  ok &= RenderUpgradeBanner(out, "se-upgrade-waiting-blue", SEUpgradeCoordinator::State::mismatchPending);
  return ok;
});

}  // namespace
}  // namespace vantorell::menu
