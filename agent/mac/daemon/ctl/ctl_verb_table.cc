// The verb table: one dispatcher entry per verb, each forwarding to the
// daemon's handler slot in its call form.
#include "daemon/ctl/ctl_server.h"

namespace {

using vantorell::CtlRequest;

std::string NotAvailable() { return make_error("not available"); }

}  // namespace

void CtlServer::RegisterVerbs() {
  dispatcher_ = std::make_unique<vantorell::CtlDispatcher>();
  auto plain = [this](const char* name, CtlHandlerSlots::Plain CtlHandlerSlots::*slot) {
    CtlHandlerSlots* hs = &slots_;
    dispatcher_->RegisterVerb(name, [hs, slot](const CtlRequest&) {
      const auto& fn = hs->*slot;
      return fn ? fn() : NotAvailable();
    });
  };
  auto body_ctx = [this](const char* name, CtlHandlerSlots::BodyCtx CtlHandlerSlots::*slot) {
    CtlHandlerSlots* hs = &slots_;
    dispatcher_->RegisterVerb(name, [hs, slot](const CtlRequest& req) {
      const auto& fn = hs->*slot;
      return fn ? fn(req.body, s_current_ctx) : NotAvailable();
    });
  };

  plain("status", &CtlHandlerSlots::status);
  plain("break_glass", &CtlHandlerSlots::break_glass);
  plain("disable_break_glass", &CtlHandlerSlots::disable_break_glass);
  plain("get_break_glass_status", &CtlHandlerSlots::get_break_glass_status);
  plain("get_local_policy", &CtlHandlerSlots::get_local_policy);
  plain("get_merged_policy", &CtlHandlerSlots::get_merged_policy);
  plain("policy_dump", &CtlHandlerSlots::policy_dump);
  plain("perf_stats", &CtlHandlerSlots::perf_stats);
  plain("diag", &CtlHandlerSlots::diag);
  plain("get_org_policy", &CtlHandlerSlots::get_org_policy);
  plain("get_init_applist", &CtlHandlerSlots::get_init_applist);
  plain("get_watch_applist", &CtlHandlerSlots::get_watch_applist);
  plain("get_volumes", &CtlHandlerSlots::get_volumes);
  plain("list_pickable_processes", &CtlHandlerSlots::list_pickable_processes);
  plain("get_network_state", &CtlHandlerSlots::get_network_state);
  body_ctx("get_events", &CtlHandlerSlots::get_events);
  {
    CtlHandlerSlots* hs = &slots_;
    dispatcher_->RegisterVerb("analyze_noise", [hs](const CtlRequest& req) {
      return hs->analyze_noise ? hs->analyze_noise(req.body) : NotAvailable();
    });
  }
  body_ctx("set_break_glass", &CtlHandlerSlots::set_break_glass);
  body_ctx("set_local_policy", &CtlHandlerSlots::set_local_policy);
  body_ctx("get_onboarding_info", &CtlHandlerSlots::get_onboarding_info);
  body_ctx("reload", &CtlHandlerSlots::reload);
  plain("uninstalling", &CtlHandlerSlots::uninstalling);
  body_ctx("set_event_retention", &CtlHandlerSlots::set_event_retention);
  body_ctx("set_update_settings", &CtlHandlerSlots::set_update_settings);
  body_ctx("check_updates_now", &CtlHandlerSlots::check_updates_now);
  body_ctx("rule_library_get", &CtlHandlerSlots::rule_library_get);
  body_ctx("rule_library_fetch", &CtlHandlerSlots::rule_library_fetch);
  body_ctx("rule_library_add", &CtlHandlerSlots::rule_library_add);
  body_ctx("rule_library_remove", &CtlHandlerSlots::rule_library_remove);
  body_ctx("rule_library_set_mode", &CtlHandlerSlots::rule_library_set_mode);
  body_ctx("rule_library_reset_preview", &CtlHandlerSlots::rule_library_reset_preview);
  body_ctx("rule_library_ack_notice", &CtlHandlerSlots::rule_library_ack_notice);
  body_ctx("delete_all_events", &CtlHandlerSlots::delete_all_events);
}
