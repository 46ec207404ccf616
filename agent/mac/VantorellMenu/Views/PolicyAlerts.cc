#include "VantorellMenu/Views/PolicyAlerts.h"

#include <QPushButton>

#include <utility>

#include "VantorellMenu/ViewModels/UnsavedChangesTexts.h"

namespace vantorell::menu {

namespace {

// What the question says and offers for the save's state; remembered on the
// box, so a restatement changes only what changed.
void StateUnsavedChanges(QMessageBox* box, UnsavedAlertKind kind, bool saveInFlight,
                         const std::optional<std::string>& saveBlocked) {
  const QString state = saveBlocked ? QStringLiteral("blocked:") + QString::fromStdString(*saveBlocked)
                                    : QString::fromLatin1(saveInFlight ? "in flight" : "open");
  if (box->property("savesState").toString() == state && !box->buttons().isEmpty()) return;
  box->setProperty("savesState", state);
  for (QAbstractButton* b : box->buttons()) {
    box->removeButton(b);
    b->deleteLater();
  }
  const bool closing = kind == UnsavedAlertKind::closeWindow;
  if (saveBlocked) {
    // A button that can only fail is not offered: keeping the draft is the
    // safe answer, so it is both the default and the escape.
    box->setText(QString::fromUtf8(kUnsavedBlockedTitle));
    box->setInformativeText(
        QString::fromStdString(closing ? CloseBlockedMessage(*saveBlocked) : QuitBlockedMessage(*saveBlocked)));
    QPushButton* keep = box->addButton(QString::fromUtf8(kKeepDraft), QMessageBox::RejectRole);
    box->addButton(QString::fromUtf8(kDiscardChanges), QMessageBox::DestructiveRole);
    box->setDefaultButton(keep);
    box->setEscapeButton(keep);
    return;
  }
  box->setText(QString::fromUtf8(kUnsavedAlertTitle));
  const char* message = saveInFlight ? (closing ? kCloseDuringSaveMessage : kQuitDuringSaveMessage)
                                     : (closing ? kCloseAlertMessage : kQuitAlertMessage);
  box->setInformativeText(QString::fromUtf8(message));
  // "&" marks a mnemonic on a push button; the title keeps its ampersand.
  QString saveTitle = QString::fromUtf8(kSaveAndApply).replace(QLatin1Char('&'), QStringLiteral("&&"));
  QPushButton* save = box->addButton(saveTitle, QMessageBox::AcceptRole);
  box->addButton(QString::fromUtf8(kDiscardChanges), QMessageBox::DestructiveRole);
  QPushButton* cancel = box->addButton(QMessageBox::Cancel);
  box->setDefaultButton(save);
  box->setEscapeButton(cancel);
}

}  // namespace

QMessageBox* MakeUnsavedChangesAlert(UnsavedAlertKind kind, QWidget* parent, bool saveInFlight,
                                     const std::optional<std::string>& saveBlocked) {
  auto* box = new QMessageBox(parent);
  box->setObjectName(QStringLiteral("unsavedChangesAlert"));
  box->setIcon(QMessageBox::Warning);
  box->setTextFormat(Qt::PlainText);
  // Application-modal, not a sheet of the window.
  box->setWindowModality(Qt::ApplicationModal);
  StateUnsavedChanges(box, kind, saveInFlight, saveBlocked);
  return box;
}

void RestateUnsavedChangesAlert(QMessageBox* box, UnsavedAlertKind kind, bool saveInFlight,
                                const std::optional<std::string>& saveBlocked) {
  if (box && box->isVisible()) StateUnsavedChanges(box, kind, saveInFlight, saveBlocked);
}

namespace {

// Shows `box` without waiting and hands its answer to `answered` from the
// box's own `finished`. Qt alone owns the box: it deletes itself once closed,
// and goes with its parent, unanswered, if the parent goes first.
void OpenAnswered(QMessageBox* box, std::function<void(QMessageBox*)> answered) {
  box->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(box, &QDialog::finished, box, [box, answered = std::move(answered)] {
    if (answered) answered(box);
  });
  // show() keeps an application-modal box so; open() would make it a sheet.
  if (box->windowModality() == Qt::ApplicationModal) {
    box->show();
  } else {
    box->open();
  }
}

UnsavedChoice ChoiceOf(const QMessageBox* box) {
  QAbstractButton* clicked = box->clickedButton();
  if (!clicked) return UnsavedChoice::cancel;
  switch (box->buttonRole(clicked)) {
    case QMessageBox::AcceptRole: return UnsavedChoice::save;
    case QMessageBox::DestructiveRole: return UnsavedChoice::discard;
    default: return UnsavedChoice::cancel;
  }
}

}  // namespace

QMessageBox* AskUnsavedChanges(UnsavedAlertKind kind, QWidget* parent, std::function<void(UnsavedChoice)> answer,
                               bool saveInFlight, const std::optional<std::string>& saveBlocked) {
  QMessageBox* box = MakeUnsavedChangesAlert(kind, parent, saveInFlight, saveBlocked);
  OpenAnswered(box, [answer = std::move(answer)](QMessageBox* answered) {
    if (answer) answer(ChoiceOf(answered));
  });
  return box;
}

QMessageBox* MakeDiscardConfirm(int pendingChangeCount, QWidget* parent, bool saveInFlight) {
  auto* box = new QMessageBox(parent);
  box->setObjectName(QStringLiteral("discardConfirm"));
  box->setIcon(QMessageBox::Warning);
  box->setTextFormat(Qt::PlainText);
  box->setText(saveInFlight ? QString::fromUtf8(kDiscardDuringSaveTitle)
                            : QString::fromStdString(DiscardConfirmTitle(pendingChangeCount)));
  box->setInformativeText(QString::fromUtf8(saveInFlight ? kDiscardDuringSaveMessage : kDiscardConfirmMessage));
  box->setWindowModality(Qt::WindowModal);
  box->addButton(QStringLiteral("Discard"), QMessageBox::DestructiveRole);
  QPushButton* cancel = box->addButton(QMessageBox::Cancel);
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  return box;
}

QMessageBox* AskDiscardConfirm(int pendingChangeCount, QWidget* parent, std::function<void()> discard,
                               bool saveInFlight) {
  QMessageBox* box = MakeDiscardConfirm(pendingChangeCount, parent, saveInFlight);
  OpenAnswered(box, [discard = std::move(discard)](QMessageBox* answered) {
    if (ChoiceOf(answered) == UnsavedChoice::discard && discard) discard();
  });
  return box;
}

std::string ReplacedRulesFate(const std::optional<std::string>& keptAside) {
  if (keptAside) {
    // The daemon names the kept file when it replaces it: the rules file's
    // name, a tag it picks then (the file may change in the meantime) and the
    // time of the replacement. Only the folder and the name's start are said.
    std::string rules = *keptAside;
    if (!rules.empty() && rules.back() == '-') rules.pop_back();
    const size_t dot = rules.rfind('.');
    const size_t slash = rules.rfind('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) rules.resize(dot);
    const size_t cut = rules.rfind('/');
    const std::string folder = cut == std::string::npos ? std::string() : rules.substr(0, cut);
    const std::string name = cut == std::string::npos ? rules : rules.substr(cut + 1);
    return "Orvane keeps them aside, unchanged, before replacing them" + (folder.empty() ? "" : " in " + folder) +
           ", in a file whose name starts \u201C" + name +
           ".\u201D and ends with the time of the replacement; they can't be brought back from here.";
  }
  // The daemon keeps a file it cannot read back aside, unchanged, before it
  // writes over it; the name is known only once it is done.
  return "Orvane keeps them aside, unchanged, in its data folder before replacing them; they can't be brought "
         "back from here.";
}

QMessageBox* MakeReplaceUnreadableConfirm(QWidget* parent, const std::optional<std::string>& keptAside) {
  auto* box = new QMessageBox(parent);
  box->setObjectName(QStringLiteral("replaceUnreadableConfirm"));
  box->setIcon(QMessageBox::Warning);
  box->setTextFormat(Qt::PlainText);
  box->setText(QStringLiteral("Replace your saved rules with the starter rules?"));
  box->setInformativeText(QString::fromStdString(
      "Orvane can't read your saved rules here. They stay in force until you replace them. " +
      ReplacedRulesFate(keptAside)));
  box->setWindowModality(Qt::WindowModal);
  box->addButton(QStringLiteral("Replace"), QMessageBox::DestructiveRole);
  QPushButton* cancel = box->addButton(QMessageBox::Cancel);
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  return box;
}

QMessageBox* AskReplaceUnreadable(QWidget* parent, std::function<void()> replace,
                                  const std::optional<std::string>& keptAside) {
  QMessageBox* box = MakeReplaceUnreadableConfirm(parent, keptAside);
  OpenAnswered(box, [replace = std::move(replace)](QMessageBox* answered) {
    if (ChoiceOf(answered) == UnsavedChoice::discard && replace) replace();
  });
  return box;
}

QMessageBox* MakeDeleteGroupConfirm(const std::string& title, QWidget* parent) {
  auto* box = new QMessageBox(parent);
  box->setObjectName(QStringLiteral("deleteGroupConfirm"));
  box->setIcon(QMessageBox::Warning);
  box->setTextFormat(Qt::PlainText);  // the group's name is the user's text
  box->setText(QString::fromStdString(title));
  box->setInformativeText(QStringLiteral("This is an unsaved change. Discard restores the group until you save."));
  box->setWindowModality(Qt::WindowModal);
  box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
  QPushButton* cancel = box->addButton(QMessageBox::Cancel);
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  return box;
}

}  // namespace vantorell::menu
