/*
 * Builds a fixed stack of four label-and-count rows from a policy diff, plus a warning line when
 * order is the sole difference. The work happens in the constructor: the diff is read once, the
 * rows are laid out and the shown strings are kept in counts_, so a new diff needs a new widget.
 * The test for the warning and its wording are static, usable without an instance.
 */
#include "VantorellMenu/Views/Modals/PolicyDiffRows.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"
#include "VantorellMenu/Views/Modals/SheetFrame.h"

namespace vantorell::menu {
namespace {

// The alpha has to travel with the colour: a red of alpha 31 becomes #1fff0000, where the default
// name() would give #ff0000 and a solid chip background.
QString Css(const QColor& c) { return c.name(QColor::HexArgb); }

}  // namespace

// True for reordered 2 with the rest 0; one added rule beside them, or no difference at all, makes
// it false.
bool PolicyDiffRows::onlyReordered(const PolicyJSON::Diff& d) {
  return d.reordered >= 1 && d.added == 0 && d.removed == 0 && d.changed == 0;
}

QString PolicyDiffRows::reorderNoteText() {
  return QStringLiteral(
      "Rules have the same content but a different order. Because the daemon evaluates first-match-wins, this can "
      "change which rule decides a given event.");
}

PolicyDiffRows::PolicyDiffRows(const PolicyJSON::Diff& diff, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("policyDiffRows"));
  // The colours are read once, from the parent's palette; nothing in this class repaints them
  // later.
  ThemePalette theme = ThemePalette::of(parent);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 8, 20, 8);
  column->setSpacing(8);
  struct Row {
    const char* label;
    int64_t count;
    tokens::Rgba colour;
  };
  const Row rows[] = {{"Added", diff.added, theme.semantic().ok},
                      {"Removed", diff.removed, theme.semantic().bad},
                      {"Changed", diff.changed, theme.semantic().warn},
                      {"Reordered", diff.reordered, theme.semantic().warn}};
  for (const Row& r : rows) {
    auto* line = new QHBoxLayout();
    line->setSpacing(8);
    line->addWidget(ThemedLabel(QString::fromLatin1(r.label), ToQColor(theme.text().textDim), FontUI(), this));
    QFont chipFont = FontMonoBody();
    chipFont.setWeight(QFont::DemiBold);
    QString count = QString::number(r.count);
    QLabel* chip = ThemedLabel(count, ToQColor(r.colour), chipFont, this);
    chip->setObjectName(QStringLiteral("diffCount"));
    chip->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 4px; padding: 2px 6px; }")
                            .arg(Css(ToQColor(r.colour)), Css(ToQColor(r.colour, 0.12))));
    line->addWidget(chip);
    line->addStretch(1);
    column->addLayout(line);
    counts_ << count;
  }
  if (onlyReordered(diff)) {
    reorderNote_ = true;
    auto* note = new QHBoxLayout();
    note->setSpacing(6);
    // Top alignment keeps the icon beside the first line when the note wraps.
    note->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), ToQColor(theme.semantic().warn),
                                   12, this),
                    0, Qt::AlignTop);
    QLabel* text = ThemedLabel(reorderNoteText(), ToQColor(theme.text().text), FontSmall(), this);
    text->setWordWrap(true);
    note->addWidget(text, 1, Qt::AlignTop);
    column->addLayout(note);
  }
}

}  // namespace vantorell::menu
