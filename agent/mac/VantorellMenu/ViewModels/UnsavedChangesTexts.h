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
// While a save is on its way, what it carries is no longer the draft's to
// discard: the words promise only what Discard can still do.
inline constexpr const char* kDiscardDuringSaveTitle = "Discard changes not yet sent?";
inline constexpr const char* kDiscardDuringSaveMessage =
    "A save is already under way: unless it fails, the changes it carries will be applied. Discard drops only the "
    "edits made since.";

inline constexpr const char* kUnsavedAlertTitle = "Save changes to your policy?";
inline constexpr const char* kCloseAlertMessage = "Your edits will be lost if you don't save them.";
inline constexpr const char* kQuitAlertMessage = "Your edits will be lost if you quit without saving.";
inline constexpr const char* kCloseDuringSaveMessage =
    "A save is already under way and may still apply the changes it carries. Later edits will be lost if you don't "
    "save them.";
inline constexpr const char* kQuitDuringSaveMessage =
    "A save is already under way and may still apply the changes it carries. Later edits will be lost if you quit "
    "without saving.";
inline constexpr const char* kSaveAndApply = "Save & Apply";
inline constexpr const char* kDiscardChanges = "Discard Changes";
// While a save could not go through (the saved rules not read or
// unreadable, the service away, rules managed elsewhere), the question
// offers only what works: keep the draft, or discard it. `why` is the
// reason, a sentence of its own.
inline constexpr const char* kUnsavedBlockedTitle = "Your policy changes can't be saved now";
inline constexpr const char* kKeepDraft = "Keep Draft";
inline std::string CloseBlockedMessage(const std::string& why) {
  return why + " Keep the draft and the window stays open with it, or discard it and close the window.";
}
inline std::string QuitBlockedMessage(const std::string& why) {
  return why + " Keep the draft and Orvane keeps running with it, or discard it and quit.";
}

}  // namespace vantorell::menu
