// The control tool's command line and run: parse, build the request,
// exchange it with the daemon, print the reply.
#pragma once

#include <string>

namespace vantorell::ctl_main {

// The usage text (program name as invoked, default socket path).
std::string UsageText(const char* program, const std::string& default_socket);

// One whole run of orvanectl; returns the exit code (0 or 1).
int RunCtl(int argc, char** argv);

}  // namespace vantorell::ctl_main
