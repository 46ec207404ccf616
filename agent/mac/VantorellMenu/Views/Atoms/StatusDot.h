// A coloured dot with a soft halo: the daemon's health beside its name.
#pragma once

#include <QWidget>

#include "VantorellMenu/Theme/DesignTokens.h"

namespace vantorell::menu {

enum class StatusKind { healthy, degraded, stopped };

class StatusDot : public QWidget {
  Q_OBJECT

 public:
  explicit StatusDot(StatusKind kind, QWidget* parent = nullptr);
  StatusKind kind() const { return kind_; }
  void setKind(StatusKind kind);
  // ok, warn or bad of the palette in effect.
  QColor color() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  StatusKind kind_;
};

}  // namespace vantorell::menu
