// The few symbols only the settings window draws (gear, shields, info,
// compass, envelope); every other name goes to the kit's drawings.
#pragma once

#include <QColor>
#include <QRectF>
#include <QString>
#include <QWidget>

class QPainter;

namespace vantorell::menu {

void PaintSettingsSymbol(QPainter& painter, const QString& name, const QRectF& rect, const QColor& color);

class SettingsSymbolView : public QWidget {
 public:
  SettingsSymbolView(const QString& name, const QColor& color, int size, QWidget* parent = nullptr);
  const QString& symbolName() const { return name_; }
  void setColor(const QColor& color);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString name_;
  QColor color_;
};

}  // namespace vantorell::menu
