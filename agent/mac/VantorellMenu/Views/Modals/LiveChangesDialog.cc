/*
 * Shows the difference between two policies and reports the user's choice through two callbacks.
 * The constructor compares the policies once and gives the result to the lambda that builds the
 * sheet, so the list does not follow later policy changes. The back button and Escape share
 * onBackToDraft_, while discarding has a callback of its own; either may be empty, and then
 * nothing happens.
 */
#include "VantorellMenu/Views/Modals/LiveChangesDialog.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "VantorellMenu/Models/PolicyJSON.h"
#include "VantorellMenu/Models/PolicyToolSentences.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Modals/PolicyDiffRows.h"

namespace vantorell::menu {

LiveChangesDialog::LiveChangesDialog(const LocalPolicy& baseline, const LocalPolicy& live, Versions versions,
                                     std::function<void()> onBackToDraft, std::function<void()> onDiscardDraft,
                                     QWidget* parent)
    : SheetDialog(kWidth, parent), onBackToDraft_(std::move(onBackToDraft)) {
  setObjectName(QStringLiteral("liveChanges"));
  setWindowTitle(QStringLiteral("External changes"));
  build([this, diff = PolicyJSON::diff(baseline, live), versions, onDiscardDraft = std::move(onDiscardDraft)] {
    column()->addWidget(SheetHeader(QStringLiteral("External changes since you started editing"),
                                    QString::fromStdString(LiveChangesSubtitle(versions.baseline, versions.live)),
                                    this));
    rows_ = new PolicyDiffRows(diff, this);
    column()->addWidget(rows_);
    column()->addSpacing(8);
    QHBoxLayout* buttons = SheetButtonRow(column(), this);
    buttons->addStretch(1);
    discard_ = DefaultButton(QStringLiteral("Discard my edits and view live"), {}, this);
    back_ = PrimaryButton(QStringLiteral("Back to my edits"), {}, this);
    buttons->addWidget(discard_);
    buttons->addWidget(back_);
    // The callback is copied into the handler, which leaves the building lambda's own copy intact
    // if it runs again.
    connect(discard_, &QAbstractButton::clicked, this, [onDiscardDraft] {
      if (onDiscardDraft) onDiscardDraft();
    });
    connect(back_, &QAbstractButton::clicked, this, [this] {
      if (onBackToDraft_) onBackToDraft_();
    });
  });
}

// The base reject is not called, so Escape alone does not close the sheet.
void LiveChangesDialog::reject() {
  if (onBackToDraft_) onBackToDraft_();
}

}  // namespace vantorell::menu
