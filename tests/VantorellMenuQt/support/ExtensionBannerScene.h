// The two coordinators behind the popover's extension banners, in the states
// tests and screens show them in: a first run that finds no daemon, and an
// upgrade whose running extension is older than the bundled one, with the
// activation requests it submits kept for the caller to answer.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "VantorellMenu/NetworkFilter/NetworkFilterFirstRunCoordinator.h"
#include "VantorellMenu/ViewModels/SEUpgradeCoordinator.h"

namespace vantorell::menu::testing {

struct ExtensionBannerScene {
  std::vector<std::shared_ptr<mac::SystemExtensionRequest>> submitted;
  std::unique_ptr<NetworkFilterFirstRunCoordinator> firstRun;
  std::unique_ptr<SEUpgradeCoordinator> upgrade;

  ExtensionBannerScene() {
    NetworkFilterFirstRunCoordinator::Steps steps;
    steps.clock = std::make_shared<RealSleepClock>();
    steps.preflightDisable = [] {};
    steps.firstSubscribeMessage = [](double) -> std::string { throw std::runtime_error("no daemon"); };
    steps.limits.totalTimeout = 0;
    firstRun = std::make_unique<NetworkFilterFirstRunCoordinator>(std::move(steps));
    SEUpgradeCoordinator::Deps deps;
    deps.runningVersion = [] { return std::optional<std::string>("1.3.0"); };
    deps.bundledVersion = [] { return std::optional<std::string>("1.4.0"); };
    deps.inFlightProbe = [] { return false; };
    deps.activationSubmitter = [this](std::shared_ptr<mac::SystemExtensionRequest> r) { submitted.push_back(r); };
    upgrade = std::make_unique<SEUpgradeCoordinator>(deps);
  }
  ExtensionBannerScene(const ExtensionBannerScene&) = delete;
  ExtensionBannerScene& operator=(const ExtensionBannerScene&) = delete;
};

}  // namespace vantorell::menu::testing
