#include "VantorellMenu/ViewModels/ShadowAnalysis.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

namespace vantorell::menu {

ShadowAnalysis::ShadowAnalysis(Runner runner, QObject* parent) : QObject(parent), runner_(std::move(runner)) {
  if (!runner_) {
    runner_ = [](std::function<void()> job) { QThreadPool::globalInstance()->start(std::move(job)); };
  }
  // The application waits for the pool when it ends; a window that outlives
  // the event loop must not hold it there.
  if (QCoreApplication* app = QCoreApplication::instance()) {
    connect(app, &QCoreApplication::aboutToQuit, this, [this] {
      quitting_ = true;
      stopRunning();
    });
  }
}

ShadowAnalysis::~ShadowAnalysis() { stopRunning(); }

void ShadowAnalysis::stopRunning() {
  if (stop_) stop_->store(true, std::memory_order_relaxed);
}

void ShadowAnalysis::launch(std::function<RuleShadowMap(const std::atomic<bool>& stop)> work,
                            std::function<void(QObject* self, bool stopped, RuleShadowMap found)> done) {
  if (quitting_) return;
  running_ = true;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  stop_ = stop;
  QPointer<QObject> self(this);
  runner_([stop, self, work = std::move(work), done = std::move(done)]() mutable {
    RuleShadowMap found = work(*stop);
    const bool stopped = stop->load(std::memory_order_relaxed);
    // Delivered through the application object, which outlives every
    // window: this analysis may be gone by the time the job ends.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, stopped, done = std::move(done), found = std::move(found)]() mutable {
          done(self.data(), stopped, std::move(found));
        },
        Qt::QueuedConnection);
  });
}

bool ShadowAnalysis::show(RuleShadowMap found) {
  stale_ = false;
  if (found == shown_) return false;
  shown_ = std::move(found);
  return true;
}

}  // namespace vantorell::menu
