// A menu-style picker drawn in the theme's colours, light or dark, for the
// scheme in effect when it paints: the platform's combo box keeps the
// application's light palette inside a dark window otherwise. Its list
// takes the same colours when it opens.
#pragma once

#include <QComboBox>

namespace vantorell::menu {

class ThemedPicker : public QComboBox {
  Q_OBJECT

 public:
  explicit ThemedPicker(QWidget* parent = nullptr);
  void showPopup() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace vantorell::menu
