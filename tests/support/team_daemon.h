// A real daemon enrolled in the team edition against the fake management
// server: its agent token ("A", owner-only, in the daemon's state folder)
// and a configuration that trusts the server's throwaway CA. Header only:
// link orvane_real_daemon and orvane_fake_https_server.
#pragma once

#include <sys/stat.h>

#include <string>

#include "tests/support/fake_https_server.h"
#include "tests/support/files.h"
#include "tests/support/real_daemon.h"

namespace testsupport {

// Writes the token and the team configuration (plus `extra` key=value
// lines) for `daemon`; Start it afterwards.
inline void EnrollInTeam(const RealDaemon& daemon, const FakeHttpsServer& server,
                         const std::string& extra = std::string()) {
  const std::string token = daemon.state() + "/agent_token";
  WriteFileText(token, "A");
  ::chmod(token.c_str(), 0600);
  daemon.WriteConfig(daemon.ConfigText("edition=team\nserver_url=" + server.base_url() + "\ntoken_path=" + token +
                                       "\ntls_ca_file=" + server.ca_file() + "\nstate_dir=" + daemon.state() + "\n" +
                                       extra));
}

}  // namespace testsupport
