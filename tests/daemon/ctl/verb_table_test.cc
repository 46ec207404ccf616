// The control server's view of the shared verb table: who may send each
// name, which requests are audit lines, and what an empty handler slot, a
// stream verb or a name that is no verb answers. The expected classes are
// written out here, apart from the table, so an edit of the table that moves
// a verb to another permission class fails here.
#include <gtest/gtest.h>

#include <string>

#include "daemon/ctl/ctl_server.h"
#include "shared/protocol/ctl_verb_table.h"

namespace {

using vantorell::protocol::CtlCall;
using vantorell::protocol::kCtlVerbs;

enum class Gate { kReadOnly, kAuthRef, kRootOnly };

struct Expected {
  const char* name;
  Gate gate;
  bool audit;
};

constexpr Expected kExpected[] = {
    {"status", Gate::kReadOnly, false},
    {"get_org_policy", Gate::kReadOnly, false},
    {"get_events", Gate::kReadOnly, false},
    {"analyze_noise", Gate::kReadOnly, false},
    {"tail_events", Gate::kReadOnly, false},
    {"tail-events", Gate::kReadOnly, false},
    {"policy_dump", Gate::kReadOnly, false},
    {"diag", Gate::kReadOnly, false},
    {"perf_stats", Gate::kReadOnly, false},
    {"get_local_policy", Gate::kReadOnly, true},
    {"get_merged_policy", Gate::kReadOnly, true},
    {"get_break_glass_status", Gate::kReadOnly, true},
    {"set_update_settings", Gate::kReadOnly, false},
    {"check_updates_now", Gate::kReadOnly, false},
    {"rule_library_get", Gate::kReadOnly, false},
    {"rule_library_reset_preview", Gate::kReadOnly, false},
    {"rule_library_ack_notice", Gate::kReadOnly, false},
    {"get_init_applist", Gate::kReadOnly, false},
    {"get_watch_applist", Gate::kReadOnly, false},
    {"get_volumes", Gate::kReadOnly, false},
    {"get_onboarding_info", Gate::kReadOnly, false},
    {"list_pickable_processes", Gate::kReadOnly, false},
    {"subscribe_network_state", Gate::kReadOnly, false},
    {"get_network_state", Gate::kReadOnly, false},
    {"set_local_policy", Gate::kAuthRef, true},
    {"set_break_glass", Gate::kAuthRef, true},
    {"reload", Gate::kAuthRef, true},
    {"delete_all_events", Gate::kAuthRef, false},
    {"set_event_retention", Gate::kAuthRef, false},
    {"rule_library_fetch", Gate::kAuthRef, true},
    {"rule_library_add", Gate::kAuthRef, true},
    {"rule_library_remove", Gate::kAuthRef, true},
    {"rule_library_set_mode", Gate::kAuthRef, true},
    {"break_glass", Gate::kRootOnly, true},
    {"disable_break_glass", Gate::kRootOnly, true},
    {"uninstalling", Gate::kRootOnly, true},
    // No verbs: a capability word, other spellings, nothing.
    {"get_events_after_id", Gate::kRootOnly, false},
    {"Status", Gate::kRootOnly, false},
    {"status ", Gate::kRootOnly, false},
    {"get-events", Gate::kRootOnly, false},
    {"", Gate::kRootOnly, false},
};

TEST(VerbTable, GateAndAuditClassesOfEveryName) {
  for (const Expected& e : kExpected) {
    EXPECT_EQ(CtlServer::IsReadOnlyCmd(e.name), e.gate == Gate::kReadOnly) << e.name;
    EXPECT_EQ(CtlServer::IsAuthRefGatedCmd(e.name), e.gate == Gate::kAuthRef) << e.name;
    EXPECT_EQ(CtlServer::IsAuditCmd(e.name), e.audit) << e.name;
  }
  EXPECT_FALSE(CtlServer::IsReadOnlyCmd(nullptr));
  EXPECT_FALSE(CtlServer::IsAuthRefGatedCmd(nullptr));
  EXPECT_FALSE(CtlServer::IsAuditCmd(nullptr));
}

TEST(VerbTable, EveryVerbIsDispatchedToItsSlotAndStreamsAreNot) {
  CtlServer server;
  server.RegisterVerbs();
  CtlContext ctx;
  const std::string not_available = R"({"error":"not available"})";
  const std::string unknown = R"({"error":"unknown command"})";
  for (const auto& verb : kCtlVerbs) {
    const std::string request = "{\"cmd\":\"" + std::string(verb.name) + "\"}\n";
    // Streams are served by the transport before dispatch.
    EXPECT_EQ(server.HandleClient(request, ctx), verb.call == CtlCall::kStream ? unknown : not_available)
        << verb.name;
  }
  for (const char* name : {"tail-events", "get_events_after_id", "nope"}) {
    EXPECT_EQ(server.HandleClient("{\"cmd\":\"" + std::string(name) + "\"}", ctx), unknown) << name;
  }

  // A filled slot is called in its own form: the body alone, or the body and
  // the connection's context.
  server.slots().analyze_noise = [](const std::string& body) { return "noise:" + body; };
  server.slots().reload = [](const std::string& body, const CtlContext& c) {
    return "reload uid=" + std::to_string(c.uid) + " " + body;
  };
  server.slots().uninstalling = [] { return std::string("bye"); };
  ctx.uid = 501;
  EXPECT_EQ(server.HandleClient(R"({"cmd":"analyze_noise","domain":"file"})", ctx),
            R"(noise:{"cmd":"analyze_noise","domain":"file"})");
  EXPECT_EQ(server.HandleClient(R"({"cmd":"reload"})", ctx), R"(reload uid=501 {"cmd":"reload"})");
  EXPECT_EQ(server.HandleClient(R"({"cmd":"uninstalling"})", ctx), "bye");
}

}  // namespace
