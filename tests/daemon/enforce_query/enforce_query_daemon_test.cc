// The enforce-query socket of a real orvaned with a cached organisation
// access-control list.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "daemon/es/enforce_query_server.h"
#include "daemon/store/didizode_config.h"
#include "tests/support/real_daemon.h"
#include "tests/support/unix_socket.h"

namespace {

using vantorell::enforce_req_header;
using vantorell::enforce_resp;

// Packs the header's raw bytes, so the lengths go out in host byte order, then both strings with
// no terminators. The server can split them only by those lengths, and a string over 65535 bytes
// would have its length wrap in the cast.
std::string Query(uint8_t kind, uint8_t access, const std::string& a, const std::string& b) {
  enforce_req_header h{kind, access, static_cast<uint16_t>(a.size()), static_cast<uint16_t>(b.size())};
  return std::string(reinterpret_cast<const char*>(&h), sizeof(h)) + a + b;
}

std::string Ask(const std::string& path, const std::string& bytes) {
  return testsupport::ExchangeOverUnixSocket(path, bytes);
}

TEST(EnforceQueryDaemon, AnswersFromTheCachedOrganisationList) {
  testsupport::RealDaemon::Options options;
  options.enforce_socket = true;
  testsupport::RealDaemon daemon(options);
  {
    // The policy must be saved and the store closed before Start(), so that the daemon finds the
    // list already cached when it comes up.
    DidizodeConfig store;
    ASSERT_EQ(store.Init(daemon.state() + "/orvane.db"), 0);
    // The id is above 65535 on purpose: the reply has 16 bits for it, so 70005 comes back as 70005
    // - 65536 = 4469.
    ASSERT_EQ(store.SaveCachedPolicy(
                  R"({"rules":[{"id":70005,"parent":{"path":"/usr/bin/agent"},"allowed_children":[{"path":"/bin/ls"}]}]})",
                  "", R"({"working_mode":1})", "", 4),
              0);
    store.Close();
  }
  ASSERT_TRUE(daemon.Start()) << daemon.log();

  // A header of an unknown kind is closed without a reply.
  EXPECT_EQ(Ask(daemon.enforce_socket(), Query(3, 0, "/usr/bin/agent", "/bin/rm")), "");

  std::string allowed = Ask(daemon.enforce_socket(), Query(1, 0, "/usr/bin/agent", "/bin/ls"));
  ASSERT_EQ(allowed.size(), 4u);
  enforce_resp r{};
  // The size assertion above keeps this copy within the reply.
  std::memcpy(&r, allowed.data(), 4);
  EXPECT_EQ(r.verdict, 0);
  EXPECT_EQ(r.governed, 1);
  EXPECT_EQ(r.rule_id, 70005 % 65536);

  std::string denied = Ask(daemon.enforce_socket(), Query(1, 0, "/usr/bin/agent", "/bin/rm"));
  ASSERT_EQ(denied.size(), 4u);
  std::memcpy(&r, denied.data(), 4);
  EXPECT_EQ(r.verdict, 1);
  EXPECT_EQ(r.governed, 1);
  EXPECT_EQ(r.rule_id, 70005 % 65536);

  // Kind 2 asks about a file, and the cached policy has process rules only. No rule governs the
  // query, so verdict, governed and rule_id are all zero.
  std::string ungoverned = Ask(daemon.enforce_socket(), Query(2, 0, "/usr/bin/agent", "/etc/hosts"));
  ASSERT_EQ(ungoverned.size(), 4u);
  EXPECT_EQ(ungoverned, std::string(4, '\0'));

  std::string events = daemon.WaitForEvents("process_denied");
  EXPECT_NE(events.find("\"event_type\":\"process_denied\""), std::string::npos) << events;
  EXPECT_NE(events.find("\"target_path\":\"/bin/rm\""), std::string::npos) << events;
  EXPECT_NE(events.find("\"source\":\"org_deny\""), std::string::npos) << events;
  // The /bin/ls query was answered before the denied one, so this looks for its event in text that
  // already holds the later denial.
  EXPECT_EQ(events.find("/bin/ls"), std::string::npos) << "no event for a verdict of 0";
}

}  // namespace
