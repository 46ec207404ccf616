// How a banner comes and goes: it slides in from its top edge (its height
// opens from nothing, pushing what lies below down) while it fades in, and
// the reverse when it leaves; 0.2 s, ease-in-out.
#pragma once

#include <QEasingCurve>

#include <functional>

class QWidget;

namespace vantorell::menu::BannerMotion {

inline constexpr int kDurationMs = 200;
inline constexpr QEasingCurve::Type kCurve = QEasingCurve::InOutQuad;
// The object name of the running motion (a child of the widget).
inline constexpr const char* kMotionName = "bannerMotion";

// Shows `widget` and plays its entrance.
void enter(QWidget* widget);
// Plays the exit, then runs `done` (by default the widget is deleted).
void leave(QWidget* widget, std::function<void()> done = {});
// Whether a motion of `widget` is still playing.
bool playing(const QWidget* widget);

}  // namespace vantorell::menu::BannerMotion
