// Construction of the handlers and their installation into the control
// server's slots.
#include <ctime>

#include "daemon/ctl/verbs/control_verbs.h"
#include "platform/codesign/signing_identity.h"
#include "platform/process/process_facts.h"

namespace vantorell::ctl {

// The members are initialised in declaration order, so deps_ must stay declared ahead of
// validator_, which reads deps_.authority. The parameter has been moved from by then and must not
// be read here.
ControlVerbs::ControlVerbs(ControlVerbDeps deps) : deps_(std::move(deps)), validator_(deps_.authority) {
  // Fills in only what the caller left null. ProcessTable() dereferences this pointer without a
  // check, so it has to be set before any verb runs.
  if (!deps_.process_table) deps_.process_table = std::make_shared<mac::LinuxProcessTable>();
  if (!deps_.signing) deps_.signing = mac::LoadDefaultSigningRegistry();
}

// An injected clock wins; otherwise this is wall-clock time since the epoch in nanoseconds, so 2 s
// and 5 ns give 2000000005. It can step backwards when the system clock is set.
uint64_t ControlVerbs::NowNs() const {
  if (deps_.now_ns) return deps_.now_ns();
  struct timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// Built afresh on each call, so a change of console user shows in the next one. With no console
// user the uid requirement keeps its default.
applist::RootGuardConfig ControlVerbs::RootGuard() const {
  applist::RootGuardConfig guard;
  guard.own_team_id = deps_.own_team_id;
  std::optional<uint32_t> console = deps_.console_uid ? deps_.console_uid() : std::nullopt;
  if (console) {
    guard.console_uid = *console;
    guard.require_console_uid = true;
  }
  return guard;
}

const mac::IProcessTable& ControlVerbs::ProcessTable() const { return *deps_.process_table; }

const mac::ISigningIdentitySource* ControlVerbs::Signing() const { return deps_.signing.get(); }

// Each handler holds its own shared_ptr copy, so the verbs object lives at least as long as any
// slot that can call it.
void InstallControlVerbs(CtlServer& server, std::shared_ptr<ControlVerbs> verbs) {
  CtlHandlerSlots& s = server.slots();
  std::shared_ptr<ControlVerbs> v = std::move(verbs);
  s.get_local_policy = [v] { return v->OnGetLocalPolicy(); };
  // The merged policy is answered with the very same reply as the local one.
  s.get_merged_policy = [v] { return v->OnGetLocalPolicy(); };
  s.set_local_policy = [v](const std::string& body, const CtlContext& ctx) { return v->OnSetLocalPolicy(body, ctx); };
  s.get_org_policy = [v] { return v->OnGetOrgPolicy(); };
  s.perf_stats = [v] { return v->OnPerfStats(); };
  s.get_init_applist = [v] { return v->OnGetInitAppList(); };
  s.get_watch_applist = [v] { return v->OnGetWatchAppList(); };
  s.get_volumes = [v] { return v->OnGetVolumes(); };
  s.list_pickable_processes = [v] { return v->OnListPickableProcesses(); };
  s.subscribe_network_state = [v] { v->OnSubscribeNetworkState(); };
  s.get_network_state = [v] { return v->OnGetNetworkState(); };
  s.get_events = [v](const std::string& body, const CtlContext&) { return v->OnGetEvents(body); };
  s.analyze_noise = [v](const std::string& body) { return v->OnAnalyzeNoise(body); };
  s.set_event_retention = [v](const std::string& body, const CtlContext& ctx) {
    return v->OnSetEventRetention(body, ctx);
  };
  s.get_onboarding_info = [v](const std::string& body, const CtlContext& ctx) {
    return v->OnGetOnboardingInfo(body, ctx);
  };
  s.delete_all_events = [v](const std::string& body, const CtlContext& ctx) {
    return v->OnDeleteAllEvents(body, ctx);
  };
  s.reload = [v](const std::string& body, const CtlContext& ctx) { return v->ForceReload(body, ctx); };
  InstallUpdateVerbs(s, v);
  InstallRuleLibraryVerbs(s, v);
}

}  // namespace vantorell::ctl
