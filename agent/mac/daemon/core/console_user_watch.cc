/*
 * Polls the console user through a caller-supplied reader and reports differences from the last
 * value seen. The periodic worker makes the looks, the first one after a full period.
 */
#include "daemon/core/console_user_watch.h"

#include <utility>

namespace vantorell {

ConsoleUserWatch::ConsoleUserWatch(Read read, Changed changed, std::optional<uint32_t> first,
                                   std::chrono::milliseconds every)
    : read_(std::move(read)),
      changed_(std::move(changed)),
      seen_(first),
      worker_(every, [this] { LookOnce(); }, PeriodicWorker::FirstStep::kAfterPeriod) {}

ConsoleUserWatch::~ConsoleUserWatch() { Stop(); }

bool ConsoleUserWatch::Start() { return worker_.Start(); }

void ConsoleUserWatch::Stop() { worker_.Stop(); }

void ConsoleUserWatch::LookOnce() {
  const std::optional<uint32_t> now = read_();
  if (now == seen_) return;
  // Stored before the callback runs, so each change is reported once. Having no user is a value
  // too, so logins and logouts both count.
  const std::optional<uint32_t> was = std::exchange(seen_, now);
  changed_(was, now);
}

}  // namespace vantorell
