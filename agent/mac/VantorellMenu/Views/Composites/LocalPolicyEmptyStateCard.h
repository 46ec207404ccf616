// The card an empty file or process list shows when the user may not author
// local rules: a title and a wrapped, centred explanation on a soft panel.
#pragma once

#include <QWidget>

#include "VantorellMenu/Models/Capabilities.h"
#include "VantorellMenu/Models/Edition.h"

class QLabel;

namespace vantorell::menu {

class LocalPolicyEmptyStateCard : public QWidget {
  Q_OBJECT

 public:
  explicit LocalPolicyEmptyStateCard(Edition edition, QWidget* parent = nullptr);
  void setEdition(Edition edition);
  // The words for these rights (saved rules that can't be read, or the edition).
  void show(const ModeCapabilities& caps);
  QLabel* titleLabel() const { return title_; }
  QLabel* bodyLabel() const { return body_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void recolour();
  QLabel* title_;
  QLabel* body_;
};

}  // namespace vantorell::menu
