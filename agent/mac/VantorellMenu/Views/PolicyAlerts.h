// The alerts about an unsaved policy draft: the footer's discard
// confirmation and the question asked before the main window closes or the
// application quits over a draft. Built as message boxes and run modally.
#pragma once

#include <string>

#include <QMessageBox>

namespace vantorell::menu {

enum class UnsavedChoice { save, discard, cancel };
enum class UnsavedAlertKind { closeWindow, quitApplication };

// "Save & Apply" (default, Return), "Discard Changes", "Cancel" (Escape).
QMessageBox* MakeUnsavedChangesAlert(UnsavedAlertKind kind, QWidget* parent = nullptr);
UnsavedChoice RunUnsavedChangesAlert(UnsavedAlertKind kind, QWidget* parent = nullptr);

// "Discard <n> change(s)?" with "Discard" (destructive) and "Cancel".
QMessageBox* MakeDiscardConfirm(int pendingChangeCount, QWidget* parent = nullptr);
// True when the user chose "Discard".
bool RunDiscardConfirm(int pendingChangeCount, QWidget* parent = nullptr);

// Asks before a user rule group and its rules go: "Delete group “Work” and
// its 1 rule?". Delete is destructive; Cancel and Escape keep the group.
QMessageBox* MakeDeleteGroupConfirm(const std::string& title, QWidget* parent = nullptr);

}  // namespace vantorell::menu
