// The alerts about an unsaved policy draft: the footer's discard
// confirmation and the question asked before the main window closes or the
// application quits over a draft; and the one before unreadable saved rules
// are replaced. Built as message boxes that open without
// waiting and answer in a callback: a loop of their own inside the click that
// asked would run deferred deletes (the window's among them) under that click.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QMessageBox>

namespace vantorell::menu {

enum class UnsavedChoice { save, discard, cancel };
enum class UnsavedAlertKind { closeWindow, quitApplication };

// "Save & Apply" (default, Return), "Discard Changes", "Cancel" (Escape).
// `saveInFlight`: a save is already on its way, and the text says what
// answering can no longer undo. `saveBlocked`: why no save could go through
// now; then only "Keep Draft" (default, Return and Escape; answers cancel)
// and "Discard Changes" are offered, under that reason.
QMessageBox* MakeUnsavedChangesAlert(UnsavedAlertKind kind, QWidget* parent = nullptr, bool saveInFlight = false,
                                     const std::optional<std::string>& saveBlocked = std::nullopt);
// Opens the question and returns at once; `answer` runs once the user
// answers. The box deletes itself when closed and goes, unanswered, with
// `parent`.
// The open question said again for the save's state now (the service back
// or gone since it was asked): its words and buttons follow; nothing when
// they are what it shows, or it is not on screen.
void RestateUnsavedChangesAlert(QMessageBox* box, UnsavedAlertKind kind, bool saveInFlight,
                                const std::optional<std::string>& saveBlocked);
QMessageBox* AskUnsavedChanges(UnsavedAlertKind kind, QWidget* parent, std::function<void(UnsavedChoice)> answer,
                               bool saveInFlight = false,
                               const std::optional<std::string>& saveBlocked = std::nullopt);

// "Discard <n> change(s)?" with "Discard" (destructive) and "Cancel"; while
// a save is on its way, "Discard changes not yet sent?".
QMessageBox* MakeDiscardConfirm(int pendingChangeCount, QWidget* parent = nullptr, bool saveInFlight = false);
// Opens the confirmation and returns at once; `discard` runs only when the
// user chose "Discard". Owned as the question above.
QMessageBox* AskDiscardConfirm(int pendingChangeCount, QWidget* parent, std::function<void()> discard,
                               bool saveInFlight = false);

// Asks before saved rules the application can't read are replaced with
// the starter rules: no backup is possible. "Replace" (destructive) or
// "Cancel" (default, Escape); `replace` runs only for "Replace". Owned as
// the questions above.
// `keptAside`: where the daemon keeps the replaced rules, when it said (the
// name up to the replacement's time).
QMessageBox* MakeReplaceUnreadableConfirm(QWidget* parent = nullptr,
                                          const std::optional<std::string>& keptAside = std::nullopt);
QMessageBox* AskReplaceUnreadable(QWidget* parent, std::function<void()> replace,
                                  const std::optional<std::string>& keptAside = std::nullopt);
// The words of both confirmations for what becomes of the rules replaced.
std::string ReplacedRulesFate(const std::optional<std::string>& keptAside);

// Asks before a user rule group and its rules go: "Delete group “Work” and
// its 1 rule?". Delete is destructive; Cancel and Escape keep the group.
QMessageBox* MakeDeleteGroupConfirm(const std::string& title, QWidget* parent = nullptr);

}  // namespace vantorell::menu
