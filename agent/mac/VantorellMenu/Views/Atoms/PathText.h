// One-line texts for event targets where space is short.
//
// PathText: the folder part dimmed, the last component in full colour; the
// folder is cut at its tail first, the file name (in the middle) only when
// the folder has no room left. A path ending in "/" shows whole in full
// colour.
// NetworkTargetText: target, " · ", host; the separator is never cut, the
// target is cut in the middle and the host at its head.
//
// Both lay their texts out as runs for a given width, so a table's delegate
// paints exactly what the widgets paint.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include <vector>

class QPainter;

namespace vantorell::menu {

class ThemePalette;

// One piece of a one-line text: what is drawn, in which colour, where.
struct TextRun {
  QString text;
  QColor colour;
  qreal x = 0;
  qreal width = 0;
};

// Draws `runs` left to right in `rect`, vertically centred, at the font's
// exact size (the runs are measured with KitFontMetrics).
void PaintTextRuns(QPainter& painter, const QRect& rect, const QFont& font, const std::vector<TextRun>& runs);

class PathText : public QWidget {
  Q_OBJECT

 public:
  explicit PathText(const QString& path, QWidget* parent = nullptr);
  const QString& dirText() const { return dir_; }
  const QString& baseText() const { return base_; }
  // What is drawn at the current width.
  QString shownDir() const;
  QString shownBase() const;

  // The folder run (dimmed, possibly empty) and the name run for `width`.
  static std::vector<TextRun> layout(const QString& path, const ThemePalette& theme, int width);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString path_, dir_, base_;
};

class NetworkTargetText : public QWidget {
  Q_OBJECT

 public:
  NetworkTargetText(const QString& target, const QString& host, const QFont& font, QWidget* parent = nullptr);
  QString shownTarget() const;
  QString shownHost() const;
  static QString separator() { return QStringLiteral(" \u00B7 "); }

  // Target, separator and host runs for `width`.
  static std::vector<TextRun> layout(const QString& target, const QString& host, const QFont& font,
                                     const ThemePalette& theme, int width);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString target_, host_;
  QFont font_;
};

}  // namespace vantorell::menu
