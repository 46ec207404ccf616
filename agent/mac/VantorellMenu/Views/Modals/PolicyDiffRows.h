// The change list of the import and live-changes sheets: "Added", "Removed",
// "Changed" and "Reordered", always all four with their counts as coloured
// chips, then, when the only difference is the order, the note that order
// alone can change which rule decides.
#pragma once

#include <QString>
#include <QWidget>

#include "VantorellMenu/Models/PolicyJSON.h"

namespace vantorell::menu {

class PolicyDiffRows : public QWidget {
  Q_OBJECT

 public:
  explicit PolicyDiffRows(const PolicyJSON::Diff& diff, QWidget* parent = nullptr);

  // The counts as shown, in row order.
  QStringList counts() const { return counts_; }
  bool showsReorderNote() const { return reorderNote_; }

  static bool onlyReordered(const PolicyJSON::Diff& d);
  static QString reorderNoteText();

 private:
  QStringList counts_;
  bool reorderNote_ = false;
};

}  // namespace vantorell::menu
