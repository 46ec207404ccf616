/*
 * Builds the confirmation sheet for a policy import from a Content value and reports the answer
 * through two callbacks. The constructor hands SheetDialog a builder that stacks the optional
 * draft warning, the header, the differences, the notes and the buttons. Whether noBackupReason is
 * set decides three things together: the header's sentence, whether differences are listed, and
 * whether a backup path or a reason is shown. The path has its own label, which fits it into the
 * width it gets and repairs what is copied out of it.
 */
#include "VantorellMenu/Views/ImportConfirmDialog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"
#include "VantorellMenu/Views/Modals/PolicyDiffRows.h"

namespace vantorell::menu {
namespace {

// At most two lines, shortened in the middle when longer.
class BackupPathLabel : public QLabel {
 public:
  // The Ignored width policy keeps a long path from widening the sheet: the label takes the width
  // it is given and resizeEvent fits the text to it. The unshortened path stays in full_ and in
  // the fullText property.
  BackupPathLabel(const QString& path, QWidget* parent) : QLabel(parent), full_(path) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setProperty("fullText", path);
    // Breakable from the start, so the sheet is measured with the lines the
    // path will take.
    setText(Breakable(path));
    // What is copied out of the label is the path: never the breaks put in
    // for the wrapping, nor the shortened form shown.
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [this] { cleanCopy(); });
  }

 protected:
  // Fits the path again at each new width, measuring full_ without the break marks. With a width
  // of 500 and an average character of 8 the budget is 1000 - 32 = 968 pixels; a longer path loses
  // its middle, so its start and the file name stay readable. The lower bound of 1 covers a label
  // still too narrow to give a positive budget.
  void resizeEvent(QResizeEvent* e) override {
    QLabel::resizeEvent(e);
    // Two lines' worth of width, less a margin for where wrapping breaks.
    int budget = std::max(1, width() * 2 - fontMetrics().averageCharWidth() * 4);
    QString shown = fontMetrics().horizontalAdvance(full_) <= budget
                        ? full_
                        : fontMetrics().elidedText(full_, Qt::ElideMiddle, budget);
    QString breakable = Breakable(shown);
    // Setting a text asks for a new layout, which can resize the label again; skipping an equal
    // text lets that settle.
    if (text() != breakable) setText(breakable);
  }

 private:
  // Paths have few spaces to break at: allow a break anywhere.
  static QString Breakable(const QString& text) {
    // U+200B has no width but permits a line break, so "ab" becomes a, break, b, break and looks
    // the same.
    QString out;
    for (QChar c : text) {
      out += c;
      out += QChar(0x200B);
    }
    return out;
  }

  // Runs on each clipboard change and rewrites it only when this label has a selection and the
  // text holds break marks. Its own setText raises dataChanged once more, but that text has no
  // marks left, so the second run returns at once.
  void cleanCopy() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QString copied = clipboard->text();
    if (!hasSelectedText() || !copied.contains(QChar(0x200B))) return;
    QString plain = copied;
    plain.remove(QChar(0x200B));
    // What is shown is stripped the same way, so the two can be compared. If "/Us…zip" is shown,
    // copying all of it yields full_, while copying just "zip" yields "zip".
    QString shown = text();
    shown.remove(QChar(0x200B));
    // All of a shortened path copied is the whole path.
    clipboard->setText(plain == shown ? full_ : plain);
  }

  QString full_;
};

// The layout is returned without a parent and the caller must add it to one; the widgets already
// belong to the given parent. The symbol is item 0 and the label item 1, an order the constructor
// relies on to find the "no backup" label.
QHBoxLayout* NoteRow(const QString& symbol, const QColor& symbolColour, const QString& text, const QColor& textColour,
                     QWidget* parent) {
  auto* row = new QHBoxLayout();
  row->setSpacing(6);
  row->addWidget(new SymbolView(symbol, symbolColour, 12, parent), 0, Qt::AlignTop);
  QLabel* label = ThemedLabel(text, textColour, FontSmall(), parent);
  label->setWordWrap(true);
  row->addWidget(label, 1, Qt::AlignTop);
  return row;
}

}  // namespace

// Called for one or more: 1 has its own singular sentence, and 3 gives "3 rules in built-in
// groups…".
QString ImportConfirmDialog::demotedNote(int64_t demoted) {
  if (demoted == 1) {
    return QStringLiteral(
        "1 rule in a built-in group isn't one of this version's built-in rules. It becomes one of your own rules, in "
        "the same place.");
  }
  return QString::number(demoted) +
         QStringLiteral(" rules in built-in groups aren't this version's built-in rules. They become your own rules, "
                        "in the same place.");
}

// onCancel is kept as a member because the button and reject() both use it; onConfirm is needed by
// one button and lives in the builder.
ImportConfirmDialog::ImportConfirmDialog(const Content& content, std::function<void()> onCancel,
                                         std::function<void()> onConfirm, QWidget* parent)
    : SheetDialog(kWidth, parent), onCancel_(std::move(onCancel)) {
  setObjectName(QStringLiteral("importConfirm"));
  setWindowTitle(QStringLiteral("Import Policy"));
  // The builder holds its own copy of content: the reference is the caller's, and MainWindow
  // passes a local that ends soon after. The widget pointers are cleared before use so that,
  // should the builder run again, an accessor gives null for a part not made this time.
  build([this, content, onConfirm = std::move(onConfirm)] {
    draftWarning_ = nullptr;
    ThemePalette theme = ThemePalette::of(this);
    const QColor text = ToQColor(theme.text().text);
    const QColor dim = ToQColor(theme.text().textDim);

    if (content.replacesDraft) {
      auto* band = new FilledBand([](const ThemePalette& t) { return ToQColor(t.semantic().warn, 0.10); },
                                  [](const ThemePalette& t) { return ToQColor(t.text().border); }, this);
      band->setObjectName(QStringLiteral("draftWarning"));
      auto* v = new QVBoxLayout(band);
      v->setContentsMargins(8, 8, 8, 8);
      v->setSpacing(4);
      auto* first = new QHBoxLayout();
      first->setSpacing(6);
      first->addWidget(
          new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), ToQColor(theme.semantic().warn), 12, band));
      QFont strong = FontSmall();
      strong.setWeight(QFont::DemiBold);
      first->addWidget(
          ThemedLabel(QStringLiteral("This will discard your current unsaved draft."), text, strong, band));
      first->addStretch(1);
      v->addLayout(first);
      QLabel* detail = ThemedLabel(
          QStringLiteral("The diff below compares the import against your DRAFT (what you currently see). The backup "
                         "that gets written (below) is the LAST SAVED policy, not the draft."),
          dim, FontSmall(), band);
      detail->setWordWrap(true);
      v->addWidget(detail);
      column()->addWidget(band);
      draftWarning_ = band;
    }

    // With no readable saved policy there is nothing to back up or to compare with, so this one
    // flag steers the header, the differences and the last note.
    const bool backedUp = !content.noBackupReason;
    QWidget* header = SheetHeader(
        QStringLiteral("Replace local policy?"),
        backedUp ? QStringLiteral("This will replace your current rules with the imported ones.")
                 : QStringLiteral("This will replace your saved rules, which Orvane can't read, with the imported ones."),
        this);
    column()->addWidget(header);

    rows_ = nullptr;
    if (backedUp) {
      rows_ = new PolicyDiffRows(content.diff, this);
      column()->addWidget(rows_);
    }

    auto* notes = new QWidget(this);
    auto* nv = new QVBoxLayout(notes);
    nv->setContentsMargins(20, 4, 20, 12);
    nv->setSpacing(8);
    if (content.demoted >= 1) {
      nv->addLayout(NoteRow(QStringLiteral("info.circle"), dim, demotedNote(content.demoted), text, notes));
    }
    backupPath_ = nullptr;
    noBackup_ = nullptr;
    if (backedUp) {
      auto* caption = new QHBoxLayout();
      caption->setSpacing(6);
      caption->addWidget(new SymbolView(QStringLiteral("doc.zipper"), dim, 12, notes));
      caption->addWidget(ThemedLabel(QStringLiteral("Current policy will be backed up to:"), dim, FontSmall(), notes));
      caption->addStretch(1);
      nv->addLayout(caption);
      backupPath_ = new BackupPathLabel(QString::fromStdString(content.backupPath), notes);
      backupPath_->setObjectName(QStringLiteral("backupPath"));
      backupPath_->setFont(FontMonoBody());
      SetTextColour(backupPath_, text);
      // Room for two lines plus 2 pixels: a line spacing of 16 gives 34. It has to come after
      // setFont, since the metrics are those of the font in use.
      backupPath_->setMaximumHeight(backupPath_->fontMetrics().lineSpacing() * 2 + 2);
      nv->addWidget(backupPath_);
    } else {
      QHBoxLayout* row = NoteRow(QStringLiteral("exclamationmark.triangle.fill"), ToQColor(theme.semantic().warn),
                                 QStringLiteral("No backup can be made: ") +
                                     QString::fromStdString(*content.noBackupReason),
                                 text, notes);
      // Item 1 of a NoteRow is its label; item 0 is the symbol.
      noBackup_ = qobject_cast<QLabel*>(row->itemAt(1)->widget());
      noBackup_->setObjectName(QStringLiteral("noBackup"));
      nv->addLayout(row);
    }
    column()->addWidget(notes);

    QHBoxLayout* buttons = SheetButtonRow(column(), this);
    buttons->addStretch(1);
    cancel_ = DefaultButton(QStringLiteral("Cancel"), {}, this);
    confirm_ = PrimaryButton(QStringLiteral("Replace & Authenticate"), Icons::fingerprint, this);
    buttons->addWidget(cancel_);
    buttons->addWidget(confirm_);

    connect(cancel_, &QAbstractButton::clicked, this, [this] {
      if (onCancel_) onCancel_();
    });
    // Confirming only reports. The sheet stays up until its owner takes it down.
    connect(confirm_, &QAbstractButton::clicked, this, [onConfirm] {
      if (onConfirm) onConfirm();
    });
  });
}

// The base reject is not called, so Escape does not close the sheet by itself. The cancel callback
// drops the pending import, and the window removes the sheet in answer to that.
void ImportConfirmDialog::reject() {
  if (onCancel_) onCancel_();
}

}  // namespace vantorell::menu
