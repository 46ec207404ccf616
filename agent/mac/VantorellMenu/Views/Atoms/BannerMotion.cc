#include "VantorellMenu/Views/Atoms/BannerMotion.h"

#include <QGraphicsOpacityEffect>
#include <QParallelAnimationGroup>
#include <QPointer>
#include <QPropertyAnimation>
#include <QWidget>

#include "VantorellMenu/Views/Atoms/RetireWidget.h"

namespace vantorell::menu::BannerMotion {
namespace {

// Ends a motion still playing on `widget` where it stands.
void Stop(QWidget* widget) {
  for (auto* group : widget->findChildren<QParallelAnimationGroup*>(kMotionName, Qt::FindDirectChildrenOnly)) {
    group->stop();
    delete group;
  }
}

int OpenHeight(QWidget* widget) {
  const int forWidth = widget->width() > 0 ? widget->heightForWidth(widget->width()) : -1;
  return forWidth > 0 ? forWidth : widget->sizeHint().height();
}

QParallelAnimationGroup* Motion(QWidget* widget, int fromHeight, int toHeight, double fromOpacity,
                                double toOpacity) {
  auto* fade = new QGraphicsOpacityEffect(widget);
  fade->setOpacity(fromOpacity);
  widget->setGraphicsEffect(fade);  // replaces (and deletes) an earlier one
  auto* group = new QParallelAnimationGroup(widget);
  group->setObjectName(kMotionName);
  auto* height = new QPropertyAnimation(widget, "maximumHeight", group);
  height->setStartValue(fromHeight);
  height->setEndValue(toHeight);
  auto* opacity = new QPropertyAnimation(fade, "opacity", group);
  opacity->setStartValue(fromOpacity);
  opacity->setEndValue(toOpacity);
  for (auto* step : {height, opacity}) {
    step->setDuration(kDurationMs);
    step->setEasingCurve(kCurve);
    group->addAnimation(step);
  }
  widget->setMaximumHeight(fromHeight);
  return group;
}

}  // namespace

void enter(QWidget* widget) {
  Stop(widget);
  widget->show();
  QParallelAnimationGroup* group = Motion(widget, 0, OpenHeight(widget), 0.0, 1.0);
  QObject::connect(group, &QAbstractAnimation::finished, widget, [w = QPointer<QWidget>(widget)] {
    if (!w) return;
    // Open for good: the banner sizes itself again, without the effect.
    w->setMaximumHeight(QWIDGETSIZE_MAX);
    w->setGraphicsEffect(nullptr);
  });
  group->start(QAbstractAnimation::DeleteWhenStopped);
}

void leave(QWidget* widget, std::function<void()> done) {
  Stop(widget);
  QParallelAnimationGroup* group = Motion(widget, widget->isVisible() ? widget->height() : 0, 0, 1.0, 0.0);
  QObject::connect(group, &QAbstractAnimation::finished, widget,
                   [w = QPointer<QWidget>(widget), done = std::move(done)] {
                     if (!w) return;
                     if (done) {
                       w->setMaximumHeight(QWIDGETSIZE_MAX);
                       w->setGraphicsEffect(nullptr);
                       done();
                     } else {
                       RetireWidget(w);
                     }
                   });
  group->start(QAbstractAnimation::DeleteWhenStopped);
}

bool playing(const QWidget* widget) {
  return widget->findChild<QParallelAnimationGroup*>(kMotionName, Qt::FindDirectChildrenOnly) != nullptr;
}

}  // namespace vantorell::menu::BannerMotion
