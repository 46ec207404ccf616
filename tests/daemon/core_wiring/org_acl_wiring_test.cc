// The daemon object built as orvaned builds it, started without an
// enforcement backend: the organisation lists are parsed and kept all the
// same, a malformed one is refused, the enforce-query socket answers from
// them and get_org_policy shows what is in force.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "daemon/core/diverori_deduve.h"
#include "daemon/es/acl_globals.h"
#include "daemon/es/enforce_query_server.h"
#include "daemon/es/esf_manager.h"
#include "daemon/orvaned/daemon_wiring.h"
#include "daemon/store/didizode_config.h"
#include "tests/support/files.h"
#include "tests/support/unix_socket.h"

namespace vantorell {
namespace {

const char kProcessAcl[] = R"({"rules":[{"id":7,"parent":{"path":"/opt/agent"},"allowed_children":[{"path":"/bin/ls"}]}]})";
const char kNewProcessAcl[] =
    R"({"rules":[{"id":8,"parent":{"path":"/opt/agent"},"allowed_children":[{"path":"/bin/cat"}]}]})";
const char kFileAcl[] =
    R"({"default_action":"deny","rules":[{"id":9,"process":{"path":"/opt/agent"},)"
    R"("allowed_paths":[{"path":"/work/*","access":"rw"}]}]})";
const char kMalformedFileAcl[] = R"({"rules":[{"id":1}]})";
const char kSettings[] = R"({"working_mode":1})";

// verdict, governed
std::pair<int, int> Ask(const std::string& socket, uint8_t kind, const std::string& a, const std::string& b) {
  enforce_req_header h{kind, 1, static_cast<uint16_t>(a.size()), static_cast<uint16_t>(b.size())};
  const std::string reply = testsupport::ExchangeOverUnixSocket(
      socket, std::string(reinterpret_cast<const char*>(&h), sizeof(h)) + a + b);
  if (reply.size() != sizeof(enforce_resp)) return {-1, -1};
  enforce_resp r{};
  std::memcpy(&r, reply.data(), sizeof(r));
  return {r.verdict, r.governed};
}

TEST(OrgAclWiring, ListsAreParsedAndEnforcedWithoutABackend) {
  testsupport::TempDir dir(testsupport::ScratchPath("core-acl-"));
  const std::string root = dir.path();
  ::setenv("VANTORELL_ROOT", root.c_str(), 1);
  std::filesystem::create_directories(root + "/state");
  {
    DidizodeConfig store;
    ASSERT_EQ(store.Init(root + "/state/orvane.db"), 0);
    ASSERT_EQ(store.SaveCachedPolicy(kProcessAcl, kFileAcl, kSettings, "", 5), 0);
    store.Close();
  }
  DaemonConfig config;
  config.edition = kEditionPersonal;
  config.offline_mode = true;
  config.state_dir = root + "/state";
  config.db_path = root + "/state/orvane.db";
  config.socket_path = root + "/ctl.sock";
  config.enforce_socket_path = root + "/enforce.sock";
  config.token_path = root + "/state/agent_token";
  config.last_update_result_path = root + "/state/last_update_result.json";
  config.announcements_check_enabled = false;
  config.usage_ping_enabled = false;
  config.announcements_cache_path = root + "/state/announcements.json";
  config.install_id_path = root + "/state/install_id";
  config.profiles_command = root + "/no-profiles";
  config.package_keys_dir = root + "/keys";

  DiveroriDeduve daemon(BuildOrvanedDeps());  // no SetBackend: no enforcement backend
  ASSERT_EQ(daemon.Init(config), 0);
  ASSERT_EQ(daemon.backend(), nullptr);
  const std::string enforce = config.enforce_socket_path;

  // The cached lists are in force.
  EXPECT_EQ(Ask(enforce, 1, "/opt/agent", "/bin/ls"), std::make_pair(0, 1));
  EXPECT_EQ(Ask(enforce, 1, "/opt/agent", "/bin/rm"), std::make_pair(1, 1));
  EXPECT_EQ(Ask(enforce, 2, "/opt/agent", "/etc/passwd"), std::make_pair(1, 1));
  EXPECT_EQ(Ask(enforce, 2, "/opt/agent", "/work/notes"), std::make_pair(0, 1));

  // A policy whose process list parses and whose file list does not is
  // refused whole: the new process list is not put in force either, so
  // what is in force is still what is kept.
  SyncPolicyResponse reply;
  reply.has_policy = true;
  reply.process_acl = kNewProcessAcl;
  reply.file_acl = kMalformedFileAcl;
  SyncedPolicyOutcome outcome;
  daemon.ApplyPolicy(reply, outcome);
  EXPECT_FALSE(outcome.applied_cleanly);
  EXPECT_EQ(outcome.refused, "file_acl does not load");
  EXPECT_EQ(Ask(enforce, 1, "/opt/agent", "/bin/cat"), std::make_pair(1, 1));
  EXPECT_EQ(Ask(enforce, 1, "/opt/agent", "/bin/ls"), std::make_pair(0, 1));
  EXPECT_EQ(Ask(enforce, 2, "/opt/agent", "/etc/passwd"), std::make_pair(1, 1));

  std::string shown = testsupport::ExchangeOverUnixSocket(config.socket_path, "{\"cmd\":\"get_org_policy\"}\n");
  while (!shown.empty() && shown.back() == '\n') shown.pop_back();
  EXPECT_EQ(shown, std::string(R"({"agent_settings":)") + kSettings + R"(,"file_acl":)" + kFileAcl +
                       R"(,"process_acl":)" + kProcessAcl + R"(,"policy_version":5})");
}

// One copy of each list: the backend orvaned builds decides from the very
// lists the policy is parsed into and the enforce-query socket reads, so the
// two cannot disagree whatever a policy changes.
TEST(OrgAclWiring, TheBackendReadsTheProcessWideLists) {
  std::unique_ptr<IEnforcementBackend> backend = MakeOrvanedBackend();
  auto* es = dynamic_cast<EsfManager*>(backend.get());
  ASSERT_NE(es, nullptr);
  EXPECT_EQ(&es->process_acl(), &g_process_acl);
  EXPECT_EQ(&es->file_acl(), &g_file_acl);
}

}  // namespace
}  // namespace vantorell
