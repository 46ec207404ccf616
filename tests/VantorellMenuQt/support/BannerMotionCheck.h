// Checks that a banner motion is playing on a widget right now.
#pragma once

#include <gtest/gtest.h>

#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QWidget>

#include "VantorellMenu/Views/Atoms/BannerMotion.h"

namespace vantorell::menu::testing {

// A motion of `widget` playing now: 0.2 s, ease-in-out, height and opacity.
inline void ExpectBannerMotion(QWidget* widget, const char* what) {
  auto* group = widget->findChild<QParallelAnimationGroup*>(BannerMotion::kMotionName, Qt::FindDirectChildrenOnly);
  ASSERT_NE(group, nullptr) << what;
  ASSERT_EQ(group->animationCount(), 2) << what;
  for (int i = 0; i < group->animationCount(); ++i) {
    auto* step = qobject_cast<QPropertyAnimation*>(group->animationAt(i));
    ASSERT_NE(step, nullptr) << what;
    EXPECT_EQ(step->duration(), 200) << what;
    EXPECT_EQ(step->easingCurve().type(), QEasingCurve::InOutQuad) << what;
  }
}

}  // namespace vantorell::menu::testing
