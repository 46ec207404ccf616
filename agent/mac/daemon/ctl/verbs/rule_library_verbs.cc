// The seven rule-library verbs, forwarded to the rule library service. The
// read verbs pass the request on unparsed; the write verbs first need a JSON
// object and the policy-write authorisation, like set_local_policy.
#include "daemon/ctl/verbs/control_verbs.h"
#include "daemon/ctl/verbs/verb_json.h"
#include "daemon/rule_library/rule_library_service.h"

namespace vantorell::ctl {

namespace {
using Service = rule_library_svc::RuleLibraryService;
}

// Verbs routed here never reach RequireWriteAuth, and the peer context is dropped before the call.
// A verb that needs authorisation has to go through OnRuleLibraryWrite.
std::string ControlVerbs::OnRuleLibraryRead(const std::string& body, RuleLibraryOperation operation) {
  // The service is looked up anew on each request, so a handler can be installed before the
  // service exists.
  Service* service = deps_.rule_library ? deps_.rule_library() : nullptr;
  // Calling through a null object or a null member pointer is undefined, so either one gives the
  // "not available" reply.
  return service && operation ? (service->*operation)(body) : make_error("not available");
}

std::string ControlVerbs::OnRuleLibraryWrite(const std::string& body, const CtlContext& ctx,
                                             RuleLibraryOperation operation) {
  rapidjson::Document doc;
  if (!ParseObject(body, doc)) return ErrorReply("E_BAD_REQUEST", "invalid JSON");
  std::string reply;
  // Authorisation comes before the service lookup, so an unauthorised caller gets the
  // authorisation error even when there is no service.
  if (!RequireWriteAuth(doc, ctx, reply)) return reply;
  Service* service = deps_.rule_library ? deps_.rule_library() : nullptr;
  // The parsed document serves only the checks above; the service receives the original body text.
  return service && operation ? (service->*operation)(body) : make_error("not available");
}

void InstallRuleLibraryVerbs(CtlHandlerSlots& s, const std::shared_ptr<ControlVerbs>& verbs) {
  std::shared_ptr<ControlVerbs> v = verbs;
  // Binds one service method into a slot handler. The handler holds its own shared reference,
  // which keeps the ControlVerbs object alive as long as the slot does.
  auto read = [v](ControlVerbs::RuleLibraryOperation operation) {
    return [v, operation](const std::string& body, const CtlContext&) { return v->OnRuleLibraryRead(body, operation); };
  };
  auto write = [v](ControlVerbs::RuleLibraryOperation operation) {
    return [v, operation](const std::string& body, const CtlContext& ctx) {
      return v->OnRuleLibraryWrite(body, ctx, operation);
    };
  };
  s.rule_library_get = read(&Service::HandleGet);
  s.rule_library_reset_preview = read(&Service::HandleResetPreview);
  s.rule_library_ack_notice = read(&Service::HandleAckNotice);
  s.rule_library_fetch = write(&Service::HandleFetch);
  s.rule_library_add = write(&Service::HandleAdd);
  s.rule_library_remove = write(&Service::HandleRemove);
  s.rule_library_set_mode = write(&Service::HandleSetMode);
}

}  // namespace vantorell::ctl
