// A small borderless button that shows one symbol in the scheme's dim text
// colour, as the rule rows' edit and delete icons do. The symbol is painted
// when the button is, so a scheme applied later recolours it.
#pragma once

#include <QToolButton>

namespace vantorell::menu {

class SymbolButton : public QToolButton {
  Q_OBJECT
  Q_PROPERTY(QString symbolName READ symbolName)

 public:
  // `help` is the tooltip; `side` the symbol's size, the button is 20 square.
  SymbolButton(const QString& symbol, const QString& help, QWidget* parent = nullptr, int side = 11);
  const QString& symbolName() const { return symbol_; }
  QColor color() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString symbol_;
  int side_;
};

}  // namespace vantorell::menu
