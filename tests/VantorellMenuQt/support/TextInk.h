// How wide the text a widget draws comes out: the columns of a white
// background its rendering darkens.
#pragma once

#include <QColor>
#include <QImage>
#include <QPalette>
#include <QWidget>

namespace vantorell::menu::testing {

inline int InkWidth(QWidget& widget) {
  QPalette pal = widget.palette();
  pal.setColor(QPalette::WindowText, Qt::black);
  widget.setPalette(pal);
  QImage image(widget.size(), QImage::Format_ARGB32);
  image.fill(Qt::white);
  widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  int left = image.width(), right = -1;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixelColor(x, y).lightness() < 250) {
        left = std::min(left, x);
        right = std::max(right, x);
      }
    }
  }
  return right < left ? 0 : right - left + 1;
}

}  // namespace vantorell::menu::testing
