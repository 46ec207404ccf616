// Request lines shared by the tests that drive a real orvaned (started with
// the fixture in tests/support/real_daemon.h): a watched AI agent for
// injected messages, and a well-formed but unknown authorization.
#pragma once

#include <string>

#include "tests/support/real_daemon.h"

namespace ctltest {

using testsupport::RealDaemon;
using testsupport::RunResult;

// One request line over a UNIX socket, the whole reply back.
inline std::string SendLine(const std::string& path, const std::string& line) {
  return testsupport::ExchangeOverUnixSocket(path, line + "\n");
}

// The 32-byte external form 0x11 x 32, as auth_ref.
inline const char* kTestAuthRef() { return "ERERERERERERERERERERERERERERERERERERERERERE="; }

// A watched AI agent for injected messages (matched by signature).
inline const char* kAgentProcess() {
  return R"({"pid":3999001,"pidversion":77,"ppid":1,"euid":0,"exe":"/opt/tools/claude",)"
         R"("team_id":"Q6L2SF6YDW","signing_id":"com.anthropic.claude-code","parent_pid":1,"parent_pidversion":1})";
}

inline std::string StartAgentLine() {
  return std::string(R"({"type":"AUTH_EXEC","process":{"pid":3999001,"pidversion":76,"ppid":1,"euid":0,"exe":"/bin/sh"},)") +
         R"("target":)" + kAgentProcess() + R"(,"args":["claude"]})";
}

}  // namespace ctltest
