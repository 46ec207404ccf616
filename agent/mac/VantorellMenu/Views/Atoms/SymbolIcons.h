// The shared icons. The design names each by its system symbol
// ("magnifyingglass", "exclamationmark.triangle", ...); on this platform they
// are small vector drawings of our own, painted in any colour and size, and
// the views that show one keep the symbol's name as their "symbolName"
// property.
#pragma once

#include <QColor>
#include <QRectF>
#include <QString>
#include <QWidget>

class QPainter;

namespace vantorell::menu {

// The icon catalogue: the symbol each shared action uses.
namespace Icons {
inline const QString search = QStringLiteral("magnifyingglass");
inline const QString plus = QStringLiteral("plus");
inline const QString fingerprint = QStringLiteral("touchid");
inline const QString copy = QStringLiteral("doc.on.doc");
inline const QString download = QStringLiteral("square.and.arrow.down");
inline const QString warning = QStringLiteral("exclamationmark.triangle");
inline const QString checkmark = QStringLiteral("checkmark.circle");
inline const QString ban = QStringLiteral("nosign");
}  // namespace Icons

// True for every name PaintSymbol draws; others draw a question mark in a circle.
bool HasSymbol(const QString& name);
void PaintSymbol(QPainter& painter, const QString& name, const QRectF& rect, const QColor& color);

// One symbol as a widget, `size` pixels square.
class SymbolView : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString symbolName READ symbolName)

 public:
  SymbolView(const QString& name, const QColor& color, int size = 12, QWidget* parent = nullptr);
  const QString& symbolName() const { return name_; }
  const QColor& color() const { return color_; }
  // For a view whose colour follows the scheme: repaints in `color`.
  void setColor(const QColor& color);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString name_;
  QColor color_;
};

}  // namespace vantorell::menu
