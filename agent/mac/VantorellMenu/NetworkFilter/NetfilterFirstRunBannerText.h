// What the popover's network-filter first-run banner shows for a first-run
// state: nothing while no run happened, one runs or it succeeded; else a
// tinted row with a symbol, a message and its buttons.
#pragma once

#include <string>
#include <vector>

#include "VantorellMenu/NetworkFilter/FirstRunUiState.h"

namespace vantorell::menu {

struct NetfilterFirstRunBannerText {
  enum class Tint { orange, red };
  enum class Button { openSettings, retry };
  bool shown = false;
  std::string symbol;  // the platform's symbol name
  Tint tint = Tint::orange;
  std::string message;
  std::vector<Button> buttons;  // in order, left to right

  static NetfilterFirstRunBannerText forState(const FirstRunUiState& state);
  static const char* title(Button button);
};

}  // namespace vantorell::menu
