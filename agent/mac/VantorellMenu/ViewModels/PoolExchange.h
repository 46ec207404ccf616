// One exchange with the daemon off the GUI thread: `work` runs on `pool`, and
// `done` receives its outcome back on `owner`'s thread as a queued call,
// skipped when `owner` is gone by then. The view models' one way of talking
// to the socket.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vantorell::menu {

template <class R>
struct ExchangeOutcome {
  std::optional<R> value;
  std::string error;  // what() of the exception `work` threw
};

template <class R>
void RunExchange(QThreadPool& pool, QObject* owner, std::function<R()> work,
                 std::function<void(ExchangeOutcome<R>)> done) {
  QPointer<QObject> guard(owner);
  pool.start([owner, guard, work = std::move(work), done = std::move(done)]() mutable {
    auto outcome = std::make_shared<ExchangeOutcome<R>>();
    try {
      outcome->value = work();
    } catch (const std::exception& e) {
      outcome->error = e.what();
    }
    QMetaObject::invokeMethod(
        owner,
        [guard, outcome, done = std::move(done)] {
          if (guard) done(std::move(*outcome));
        },
        Qt::QueuedConnection);
  });
}

}  // namespace vantorell::menu
