// The words around an unsaved policy draft: the window's footer, the discard
// confirmation, and the alerts shown when the window closes or the
// application quits over a draft (the two differ on purpose).
#pragma once

#include <string>

namespace vantorell::menu {

inline std::string ChangeNoun(int count) { return count == 1 ? "change" : "changes"; }

inline std::string UnsavedFooterText(int count) {
  return std::to_string(count) + " unsaved " + ChangeNoun(count) + " \u2014 auth required on save";
}

inline std::string DiscardConfirmTitle(int count) {
  return "Discard " + std::to_string(count) + " " + ChangeNoun(count) + "?";
}
inline constexpr const char* kDiscardConfirmMessage = "This cannot be undone.";

inline constexpr const char* kUnsavedAlertTitle = "Save changes to your policy?";
inline constexpr const char* kCloseAlertMessage = "Your edits will be lost if you don't save them.";
inline constexpr const char* kQuitAlertMessage = "Your edits will be lost if you quit without saving.";
inline constexpr const char* kSaveAndApply = "Save & Apply";
inline constexpr const char* kDiscardChanges = "Discard Changes";

}  // namespace vantorell::menu
