// Holds the current AppState and rebuilds it from the status view model's
// latest values. Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "VantorellMenu/Models/AppState.h"
#include "VantorellMenu/Models/DaemonStatus.h"
#include "VantorellMenu/Models/OrgPolicy.h"
#include "VantorellMenu/ViewModels/DaemonHealth.h"

namespace vantorell::menu {

class AppStateProvider {
 public:
  using Observer = std::function<void(const AppState&)>;

  AppStateProvider() = default;

  const AppState& current() const { return current_; }
  // Observers hear every update, also one that changes nothing.
  void observe(Observer observer) { observers_.push_back(std::move(observer)); }

  void update(const std::optional<DaemonStatus>& status, const std::optional<OrgPolicy>& orgPolicy,
              DaemonHealth health);
  // The break-glass state the window last refreshed. The status poll does not
  // carry it, so every later update() keeps it until it is replaced here.
  void setBreakGlass(const BreakGlassStatus& breakGlass);

 private:
  AppState current_;
  BreakGlassStatus breakGlass_;
  Edition lastKnownEdition_ = Edition::unknown;
  std::vector<Observer> observers_;
};

}  // namespace vantorell::menu
