// The detail column of a section whose own view has not landed yet: the
// section's name and its tip, so the window's frame can be used and shown
// with every section. The section views replace it one by one.
#pragma once

#include <QWidget>

#include "VantorellMenu/Models/MainSection.h"

namespace vantorell::menu {

class PlaceholderSection : public QWidget {
  Q_OBJECT

 public:
  explicit PlaceholderSection(MainSection section, QWidget* parent = nullptr);
  MainSection section() const { return section_; }

 private:
  MainSection section_;
};

}  // namespace vantorell::menu
