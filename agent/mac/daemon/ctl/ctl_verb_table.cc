// The dispatcher entries: one per verb of the shared verb table, each
// forwarding to the daemon's handler slot in the slot's call form. Stream
// verbs get none: the transport serves them before dispatch.
#include "daemon/ctl/ctl_server.h"

namespace {

using vantorell::CtlRequest;

std::string NotAvailable() { return make_error("not available"); }

std::string Call(const CtlHandlerSlots::Plain& fn, const CtlRequest&, const CtlContext&) { return fn(); }
std::string Call(const CtlHandlerSlots::Body& fn, const CtlRequest& req, const CtlContext&) { return fn(req.body); }
std::string Call(const CtlHandlerSlots::BodyCtx& fn, const CtlRequest& req, const CtlContext& ctx) {
  return fn(req.body, ctx);
}

}  // namespace

void CtlServer::RegisterVerbs() {
  dispatcher_ = std::make_unique<vantorell::CtlDispatcher>();
  CtlHandlerSlots* hs = &slots_;
  auto forward = [this, hs]<class Slot>(std::string_view name, Slot CtlHandlerSlots::*slot) {
    if constexpr (!std::is_same_v<Slot, CtlHandlerSlots::Stream>) {
      dispatcher_->RegisterVerb(std::string(name), [hs, slot](const CtlRequest& req) {
        const Slot& fn = hs->*slot;
        return fn ? Call(fn, req, s_current_ctx) : NotAvailable();
      });
    }
  };
#define ORVANE_CTL_REGISTER_VERB(verb, ...) \
  forward(vantorell::protocol::VerbName(vantorell::protocol::CtlVerb::verb), &CtlHandlerSlots::verb);
  ORVANE_CTL_VERBS(ORVANE_CTL_REGISTER_VERB)
#undef ORVANE_CTL_REGISTER_VERB
}
