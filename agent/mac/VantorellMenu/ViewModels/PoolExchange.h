// One exchange with the daemon off the GUI thread: `work` runs on `pool`, and
// `done` receives its outcome back on `owner`'s thread as a queued call,
// skipped when `owner` is gone by then. The view models' one way of talking
// to the socket.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThreadPool>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vantorell::menu {

template <class R>
struct ExchangeOutcome {
  std::optional<R> value;
  std::string error;  // what() of the exception `work` threw, for the log
  // That exception, for the sentence a reader shows (FailureSentenceOf).
  std::exception_ptr failure;
};

namespace detail {

// The owner as a pooled task may see it. A QPointer cannot be read safely
// from another thread while the owner is destroyed on its own, so the owner's
// `destroyed` clears this under the lock, and the task posts only while
// holding it: it never reaches an owner (a closed window's pane, a sheet's
// model) that is already freed.
struct ExchangeOwner {
  std::mutex mutex;
  QObject* owner = nullptr;
  QMetaObject::Connection watch;
};

}  // namespace detail

// Work that cannot be stopped once begun (the owner's password checked
// through PAM, a right asked of the authority) runs here rather than on a
// model's own pool: nothing on the GUI thread waits for this one, so a model
// that goes mid-way (a sheet closed during the check) returns at once and
// RunExchange drops the late outcome. The pool is joined when the process
// ends, after the application object is gone (a prompt still queued for the
// GUI thread is then answered as cancelled).
inline QThreadPool& UncancellablePool() {
  static QThreadPool pool;
  return pool;
}

namespace detail {

// Watches `owner` for the pooled task that will post back to it.
inline std::shared_ptr<ExchangeOwner> WatchOwner(QObject* owner) {
  auto target = std::make_shared<ExchangeOwner>();
  target->owner = owner;
  target->watch = QObject::connect(owner, &QObject::destroyed, [weak = std::weak_ptr(target)] {
    if (auto target = weak.lock()) {
      std::lock_guard<std::mutex> lock(target->mutex);
      target->owner = nullptr;
    }
  });
  return target;
}

// From the pooled task: runs `deliver` on the owner's thread, or not at all
// when the owner is gone first.
inline void PostToOwner(const std::shared_ptr<ExchangeOwner>& target, std::function<void()> deliver) {
  std::lock_guard<std::mutex> lock(target->mutex);
  if (!target->owner) return;
  // Qt drops the call if the owner goes before it is delivered.
  QMetaObject::invokeMethod(
      target->owner,
      [target, deliver = std::move(deliver)] {
        QObject::disconnect(target->watch);
        deliver();
      },
      Qt::QueuedConnection);
}

}  // namespace detail

template <class R>
void RunExchange(QThreadPool& pool, QObject* owner, std::function<R()> work,
                 std::function<void(ExchangeOutcome<R>)> done) {
  auto target = detail::WatchOwner(owner);
  pool.start([target, work = std::move(work), done = std::move(done)]() mutable {
    auto outcome = std::make_shared<ExchangeOutcome<R>>();
    try {
      outcome->value = work();
    } catch (const std::exception& e) {
      outcome->error = e.what();
      outcome->failure = std::current_exception();
    }
    detail::PostToOwner(target, [outcome, done = std::move(done)] { done(std::move(*outcome)); });
  });
}

}  // namespace vantorell::menu
