// A link as a button: the title alone in the accent blue, no bezel, with the
// pointing hand. For actions that open a page or act on one line of a list
// ("What's new", "Privacy policy", "Remove").
#pragma once

#include <QFont>
#include <QString>

class QAbstractButton;
class QWidget;

namespace vantorell::menu {

QAbstractButton* LinkButton(const QString& title, const QFont& font, QWidget* parent = nullptr);

}  // namespace vantorell::menu
