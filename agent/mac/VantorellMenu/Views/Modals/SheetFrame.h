// The frame the application's small sheets share: a header (title and
// subtitle), a body and a button row on the alternate surface, in a
// window-modal dialog of a fixed width whose height follows its content.
#pragma once

#include <QDialog>
#include <QString>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace vantorell::menu {

struct SheetParts {
  QLabel* title = nullptr;
  QLabel* subtitle = nullptr;
  QVBoxLayout* body = nullptr;     // padded 12 top/bottom, 20 at the sides
  QHBoxLayout* buttons = nullptr;  // padded 8/20/14, on bgAlt
};

// Lays the three blocks into `column` (spacing 0); the header texts are
// shown as plain text.
SheetParts BuildSheet(QDialog* dialog, QVBoxLayout* column, const QString& title, const QString& subtitle);
// Fixed width, window-modal, themed from its parent.
void PrepareSheet(QDialog* dialog, int width);

}  // namespace vantorell::menu
