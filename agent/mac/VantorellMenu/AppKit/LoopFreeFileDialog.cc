#include "VantorellMenu/AppKit/LoopFreeFileDialog.h"

#include <unistd.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeySequence>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QUrl>

#include <utility>

namespace vantorell::menu {
namespace {

QMessageBox* MakeBox(QWidget* parent, const QString& text, const QString& informative) {
  auto* box = new QMessageBox(parent);
  box->setIcon(QMessageBox::Warning);
  box->setTextFormat(Qt::PlainText);
  box->setText(text);
  box->setInformativeText(informative);
  box->setWindowModality(Qt::WindowModal);
  return box;
}

QMessageBox* ReplaceQuestion(QWidget* parent, const QFileInfo& file) {
  QMessageBox* box = MakeBox(
      parent, QStringLiteral("\u201C%1\u201D already exists. Do you want to replace it?").arg(file.fileName()),
      QStringLiteral("A file with the same name already exists in \u201C%1\u201D. Replacing it will overwrite its "
                     "current contents.")
          .arg(file.absolutePath()));
  box->setObjectName(QStringLiteral("replaceFileQuestion"));
  box->addButton(QStringLiteral("Replace"), QMessageBox::AcceptRole);
  QPushButton* cancel = box->addButton(QMessageBox::Cancel);
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  return box;
}

// A save into a folder that is not there would fail only once written.
QMessageBox* FolderNotFoundNotice(QWidget* parent, const QFileInfo& file) {
  QMessageBox* box =
      MakeBox(parent, QStringLiteral("The folder \u201C%1\u201D doesn't exist.").arg(file.absolutePath()),
              QStringLiteral("Check the folder's name, or choose a folder that exists. Nothing was saved."));
  box->setObjectName(QStringLiteral("folderNotFoundNotice"));
  box->addButton(QMessageBox::Ok);
  return box;
}

// The longest name the file system takes in `folder`, in bytes.
qsizetype MaxNameBytes(const QString& folder) {
  const long max = ::pathconf(QFile::encodeName(folder).constData(), _PC_NAME_MAX);
  return max > 0 ? static_cast<qsizetype>(max) : 255;
}

// None when the chosen name fits the file system's limit.
QMessageBox* NameTooLongNotice(QWidget* parent, const QFileInfo& file) {
  const QString name = file.fileName();
  const qsizetype bytes = QFile::encodeName(name).size();
  const qsizetype max = MaxNameBytes(file.absolutePath());
  if (bytes <= max) return nullptr;
  const QString shown = name.size() > 40 ? name.left(40) + QStringLiteral("\u2026") : name;
  const QString size = bytes == name.size()
                           ? QStringLiteral("at most %1 characters long; this one has %2").arg(max).arg(bytes)
                           : QStringLiteral(
                                 "at most %1 bytes long (a letter with an accent takes more than one); "
                                 "this one takes %2")
                                 .arg(max)
                                 .arg(bytes);
  QMessageBox* box = MakeBox(parent, QStringLiteral("The name \u201C%1\u201D is too long.").arg(shown),
                             QStringLiteral("A file name can be %1. Shorten it and try again.").arg(size));
  box->setObjectName(QStringLiteral("nameTooLongNotice"));
  box->addButton(QMessageBox::Ok);
  return box;
}

QMessageBox* NotFoundNotice(QWidget* parent, const QFileInfo& file) {
  QMessageBox* box = MakeBox(parent, QStringLiteral("\u201C%1\u201D can't be found.").arg(file.fileName()),
                             QStringLiteral("Check the name and try again."));
  box->setObjectName(QStringLiteral("fileNotFoundNotice"));
  box->addButton(QMessageBox::Ok);
  return box;
}

// The folder a "Look in" entry stands for: its URL (Qt's role for it, one
// past the user role) or, for a typed entry, its text.
QString LookInFolder(const QComboBox& combo, const QString& text) {
  const QUrl url = combo.currentData(Qt::UserRole + 1).toUrl();
  return url.isLocalFile() ? url.toLocalFile() : text;
}

}  // namespace

LoopFreeFileDialog::LoopFreeFileDialog(QWidget* parent, const QString& caption) : QFileDialog(parent, caption) {
  setAttribute(Qt::WA_DeleteOnClose);
  // Qt's widget dialog on every desktop: a platform's own dialog would be
  // out of reach of what follows.
  setOption(DontUseNativeDialog, true);
  // Asked in accept(), without a loop.
  setOption(DontConfirmOverwrite, true);
  // Taken here, a right press reaches neither the widget's menu nor its
  // parents' (the dialog's own "What's This?" menu among them).
  setContextMenuPolicy(Qt::PreventContextMenu);
  for (QWidget* child : findChildren<QWidget*>()) {
    if (!qobject_cast<QLineEdit*>(child)) child->setContextMenuPolicy(Qt::PreventContextMenu);
  }
  // Drops onto the sidebar stay; a drag starting here would run its own loop.
  for (QAbstractItemView* view : findChildren<QAbstractItemView*>()) view->setDragEnabled(false);
  // Deleting, renaming and making a folder here each end in a box of Qt's
  // own inside the key press or the edit (the question before a delete, a
  // name the file system refuses): the folder shown stays as it is, and the
  // Delete key of its lists does nothing.
  setOption(ReadOnly, true);
  for (QShortcut* shortcut : findChildren<QShortcut*>()) {
    if (shortcut->key() == QKeySequence(QKeySequence::Delete) || shortcut->key() == QKeySequence(Qt::Key_Delete)) {
      shortcut->setEnabled(false);
    }
  }
  // A "Look in" entry of a folder removed since would bring Qt's "Directory
  // not found" box up inside the click: said here without waiting.
  if (auto* lookIn = findChild<QComboBox*>(QStringLiteral("lookInCombo"))) {
    if (disconnect(lookIn, SIGNAL(textActivated(QString)), this, SLOT(_q_goToDirectory(QString)))) {
      connect(lookIn, &QComboBox::textActivated, this, [this, lookIn](const QString& text) {
        const QString folder = LookInFolder(*lookIn, text);
        if (folder.isEmpty() || QDir(folder).exists()) {
          QMetaObject::invokeMethod(this, "_q_goToDirectory", Q_ARG(QString, text));
        } else if (!question_) {
          ask(NotFoundNotice(this, QFileInfo(folder)));
        }
      });
    }
  }
}

void LoopFreeFileDialog::accept() {
  if (question_) return;  // window-modal: asked once at a time
  // A save goes where the name field says. A path typed into it key by key
  // leaves each folder its completion passed through selected in the list
  // ("/", "/tmp", ...), and Qt would take the first of those for the choice.
  // A file picked in the list is in the field already.
  if (acceptMode() == AcceptSave && fileMode() == AnyFile) {
    auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    auto* list = findChild<QAbstractItemView*>(QStringLiteral("listView"));
    if (name && !name->text().isEmpty() && list && list->selectionModel()) list->selectionModel()->clearSelection();
  }
  const QStringList files = selectedFiles();
  if (files.isEmpty()) return;
  switch (fileMode()) {
    case AnyFile: {
      const QFileInfo chosen(files.first());
      if (acceptMode() == AcceptSave && refuseName(chosen)) return;
      if (acceptMode() == AcceptSave && chosen.exists() && !chosen.isDir()) {
        ask(ReplaceQuestion(this, chosen), [this] { QFileDialog::accept(); });
        return;
      }
      break;
    }
    case ExistingFile:
    case ExistingFiles:
    case Directory:
      for (const QString& file : files) {
        if (const QFileInfo info(file); !info.exists()) {
          ask(NotFoundNotice(this, info));
          return;
        }
      }
      break;
  }
  // What is left asks nothing: Qt's dialog goes into a folder, or accepts.
  // (Only an item removed in the instant between the check above and Qt's
  // own would still bring Qt's box up.)
  QFileDialog::accept();
}

bool LoopFreeFileDialog::refuseName(const QFileInfo& chosen) {
  if (chosen.exists()) return false;
  if (!QFileInfo(chosen.absolutePath()).isDir()) {
    ask(FolderNotFoundNotice(this, chosen));
    return true;
  }
  if (QMessageBox* tooLong = NameTooLongNotice(this, chosen)) {
    ask(tooLong);
    return true;
  }
  return false;
}

void LoopFreeFileDialog::ask(QMessageBox* box, std::function<void()> yes) {
  box->setAttribute(Qt::WA_DeleteOnClose);
  question_ = box;
  connect(box, &QDialog::finished, this, [this, box, yes = std::move(yes)] {
    question_ = nullptr;
    QAbstractButton* clicked = box->clickedButton();
    if (yes && clicked && box->buttonRole(clicked) == QMessageBox::AcceptRole) yes();
  });
  box->open();
}

}  // namespace vantorell::menu
