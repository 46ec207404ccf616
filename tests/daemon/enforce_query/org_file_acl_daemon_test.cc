// A real orvaned with a cached organisation file list: what an entry's
// access bits stop or admit, for an opened file (through the Endpoint
// Security simulator) and for a query on the enforce-query socket alike.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "daemon/es/enforce_query_server.h"
#include "daemon/store/didizode_config.h"
#include "tests/support/real_daemon.h"
#include "tests/support/unix_socket.h"

namespace {

struct AccessCase {
  const char* list;   // "denied_paths" or "allowed_paths"
  const char* entry;  // the entry's access text
  int requested;      // open flags (1 read, 2 write, 3 both) = access bits asked for
  bool denied;
};

// Deny entries stop a request asking for any bit they name; allow entries
// admit only a request whose every bit they name.
const AccessCase kCases[] = {
    {"denied_paths", "r", 1, true},   {"denied_paths", "r", 2, false},  {"denied_paths", "r", 3, true},
    {"denied_paths", "w", 1, false},  {"denied_paths", "w", 2, true},   {"denied_paths", "w", 3, true},
    {"denied_paths", "rw", 1, true},  {"denied_paths", "rw", 2, true},  {"denied_paths", "rw", 3, true},
    {"allowed_paths", "r", 1, false}, {"allowed_paths", "r", 2, true},  {"allowed_paths", "r", 3, true},
    {"allowed_paths", "w", 1, true},  {"allowed_paths", "w", 2, false}, {"allowed_paths", "w", 3, true},
    {"allowed_paths", "rw", 1, false}, {"allowed_paths", "rw", 2, false}, {"allowed_paths", "rw", 3, false},
};

// One rule per (list, entry access) pair, each for its own process. A deny
// rule also allows everything below its folder, so only the deny entry can
// refuse; the list's default action refuses what an allow entry does not admit.
std::string ProcessFor(const AccessCase& c) { return std::string("/opt/") + c.list + "/" + c.entry; }

std::string FileAcl() {
  std::string rules;
  int id = 0;
  for (const char* list : {"denied_paths", "allowed_paths"}) {
    for (const char* entry : {"r", "w", "rw"}) {
      if (!rules.empty()) rules += ",";
      const std::string process = std::string("/opt/") + list + "/" + entry;
      rules += R"({"id":)" + std::to_string(++id) + R"(,"process":{"path":")" + process + R"("},")" + list +
               R"(":[{"path":"/data/*","access":")" + entry + R"("}])";
      if (std::strcmp(list, "denied_paths") == 0)
        rules += R"(,"allowed_paths":[{"path":"/data/*","access":"r,w,delete,rename,truncate"}])";
      rules += "}";
    }
  }
  return R"({"default_action":"deny","rules":[)" + rules + "]}";
}

std::string Query(uint8_t access, const std::string& process, const std::string& file) {
  vantorell::enforce_req_header h{2, access, static_cast<uint16_t>(process.size()),
                                  static_cast<uint16_t>(file.size())};
  return std::string(reinterpret_cast<const char*>(&h), sizeof(h)) + process + file;
}

TEST(OrgFileAclDaemon, EntryAccessAgainstRequestedAccessDecidesOpensAndQueries) {
  testsupport::RealDaemon::Options options;
  options.enforce_socket = true;
  testsupport::RealDaemon daemon(options);
  {
    DidizodeConfig store;
    ASSERT_EQ(store.Init(daemon.state() + "/orvane.db"), 0);
    ASSERT_EQ(store.SaveCachedPolicy("", FileAcl(), R"({"working_mode":1})", "", 3), 0);
    store.Close();
  }
  ASSERT_TRUE(daemon.Start()) << daemon.log();

  int pid = 4100000;
  for (const AccessCase& c : kCases) {
    SCOPED_TRACE(std::string(c.list) + " access " + c.entry + ", requested " + std::to_string(c.requested));
    const std::string process = ProcessFor(c);
    const std::string proc = R"({"pid":)" + std::to_string(++pid) + R"(,"pidversion":1,"ppid":1,"euid":501,"exe":")" +
                             process + R"("})";
    const std::string answer = daemon.Inject(R"({"type":"AUTH_OPEN","fflag":)" + std::to_string(c.requested) +
                                             R"(,"process":)" + proc + R"(,"file":"/data/report"})");
    const std::string flags = R"("flags":)" + std::to_string(c.denied ? 0 : c.requested) + ",";
    EXPECT_NE(answer.find(flags), std::string::npos) << answer;

    const std::string reply =
        testsupport::ExchangeOverUnixSocket(daemon.enforce_socket(), Query(static_cast<uint8_t>(c.requested), process,
                                                                            "/data/report"));
    ASSERT_EQ(reply.size(), sizeof(vantorell::enforce_resp));
    vantorell::enforce_resp r{};
    std::memcpy(&r, reply.data(), sizeof(r));
    EXPECT_EQ(r.governed, 1);
    EXPECT_EQ(r.verdict, c.denied ? 1 : 0);
  }
  EXPECT_EQ(daemon.Stop(), 0);
}

}  // namespace
