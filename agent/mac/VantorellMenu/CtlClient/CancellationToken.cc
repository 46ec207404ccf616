/*
 * Keeps the handlers in a map under one mutex shared by all copies of a token; cancel() sets the
 * flag once and runs them, and a Registration removes its own entry when destroyed.
 */
#include "VantorellMenu/CtlClient/CancellationToken.h"

#include <vector>

namespace vantorell::menu {

void CancellationToken::cancel() const {
  std::vector<std::function<void()>> run;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (state_->cancelled) return;
    state_->cancelled = true;
    for (auto& [id, h] : state_->handlers) run.push_back(h);
  }
  // Runs outside the lock, so a handler may call isCancelled() or destroy a Registration without
  // deadlocking.
  for (auto& h : run) h();
}

bool CancellationToken::isCancelled() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->cancelled;
}

CancellationToken::Registration CancellationToken::onCancel(std::function<void()> handler) const {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (!state_->cancelled) {
      uint64_t id = state_->nextId++;
      state_->handlers.emplace(id, std::move(handler));
      return Registration(state_, id);
    }
  }
  handler();
  return Registration();
}

CancellationToken::Registration::~Registration() {
  // Default-built and moved-from registrations have no state and nothing to remove.
  if (!state_) return;
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->handlers.erase(id_);
}

const CancellationToken& CancellationToken::none() {
  static const CancellationToken token;
  return token;
}

}  // namespace vantorell::menu
