/*
 * Looks up a request's verb and runs its handler.
 */
#include "daemon/ctl/ctl_dispatcher.h"

namespace vantorell {

void CtlDispatcher::RegisterVerb(const std::string& name, Handler handler) {
  verbs_[name] = std::move(handler);
}

std::string CtlDispatcher::Dispatch(const CtlRequest& request) const {
  auto it = verbs_.find(request.cmd);
  // Calling an empty std::function would throw, so it counts as unknown.
  if (it == verbs_.end() || !it->second) return "{\"error\":\"unknown command\"}";
  return it->second(request);
}

}  // namespace vantorell
