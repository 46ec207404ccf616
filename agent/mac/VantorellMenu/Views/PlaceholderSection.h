// The detail column of a section whose own view has not landed yet: the
// section's name and its tip, so the window's frame can be used and shown
// with every section. The section views replace it one by one.
#pragma once

#include <QWidget>

class QLabel;

#include "VantorellMenu/Models/MainSection.h"

namespace vantorell::menu {

class PlaceholderSection : public QWidget {
  Q_OBJECT

 public:
  explicit PlaceholderSection(MainSection section, QWidget* parent = nullptr);
  MainSection section() const { return section_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void recolour();

  MainSection section_;
  QLabel* title_ = nullptr;
  QLabel* text_ = nullptr;
};

}  // namespace vantorell::menu
