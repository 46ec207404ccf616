#include "VantorellMenu/AppKit/LoopFreeFileDialog.h"

#include <QAbstractItemView>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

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

QMessageBox* NotFoundNotice(QWidget* parent, const QFileInfo& file) {
  QMessageBox* box = MakeBox(parent, QStringLiteral("\u201C%1\u201D can't be found.").arg(file.fileName()),
                             QStringLiteral("Check the name and try again."));
  box->setObjectName(QStringLiteral("fileNotFoundNotice"));
  box->addButton(QMessageBox::Ok);
  return box;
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
}

void LoopFreeFileDialog::accept() {
  if (question_) return;  // window-modal: asked once at a time
  const QStringList files = selectedFiles();
  if (files.isEmpty()) return;
  switch (fileMode()) {
    case AnyFile: {
      const QFileInfo chosen(files.first());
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
