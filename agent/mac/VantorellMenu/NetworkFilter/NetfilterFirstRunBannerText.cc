#include "VantorellMenu/NetworkFilter/NetfilterFirstRunBannerText.h"

namespace vantorell::menu {

NetfilterFirstRunBannerText NetfilterFirstRunBannerText::forState(const FirstRunUiState& state) {
  using Kind = FirstRunUiState::Kind;
  NetfilterFirstRunBannerText look;
  switch (state.kind) {
    case Kind::notStarted:
    case Kind::inProgress: return look;
    case Kind::ready:
      // Set up, but the rules no longer get through: the same row as a
      // failed filter, with the relay's reason, until a state does.
      if (!state.relayError) return look;
      look = {true,
              "exclamationmark.triangle.fill",
              Tint::red,
              "Network filter failed: the daemon's network rules are not reaching it. " + *state.relayError,
              {Button::retry}};
      break;
    case Kind::daemonUnreachable:
      // A daemon that answered but held its state back is not unreachable:
      // the row says why it sent none.
      look = state.message.empty()
                 ? NetfilterFirstRunBannerText{true, "antenna.radiowaves.left.and.right.slash", Tint::orange,
                                               "Orvane daemon unreachable \u2014 network filter not active.",
                                               {Button::retry}}
                 : NetfilterFirstRunBannerText{true, "exclamationmark.triangle.fill", Tint::orange,
                                               "Network filter not active. " + state.message, {Button::retry}};
      break;
    case Kind::activationDenied:
      look = {true, "shield.lefthalf.filled.badge.checkmark", Tint::orange,
              "Network filter blocked \u2014 approve in System Settings \u2192 Privacy & Security, then Retry.",
              {Button::openSettings, Button::retry}};
      break;
    case Kind::activationTimeout:
      look = {true, "clock.badge.exclamationmark", Tint::orange, "Network filter activation timed out.",
              {Button::retry}};
      break;
    case Kind::enableFailed:
      look = {true, "exclamationmark.triangle.fill", Tint::red, "Network filter failed: " + state.message,
              {Button::retry}};
      break;
  }
  return look;
}

const char* NetfilterFirstRunBannerText::title(Button button) {
  return button == Button::openSettings ? "Open Settings" : "Retry";
}

}  // namespace vantorell::menu
