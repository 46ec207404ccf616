// The rule tabs' delayed work (the highlight pulse, the test bar's debounce)
// on a Qt single-shot timer owned by `owner`. The function returned stops the
// timer; after it fired, or once the owner is gone, it does nothing.
#pragma once

#include <chrono>
#include <functional>

class QObject;

namespace vantorell::menu {

std::function<void()> StartOneShotTimer(QObject* owner, std::chrono::milliseconds delay, std::function<void()> fire);

}  // namespace vantorell::menu
