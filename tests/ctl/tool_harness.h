// Test helpers under the names the control-tool suites use: run a binary and
// capture its output; a fake UNIX stream server that records each request
// and answers with scripted bytes. They live in the shared test support.
#pragma once

#include <string>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/unix_socket.h"

namespace ctltest {

using testsupport::FakeServer;
using testsupport::RemoveTree;
using testsupport::RunProgram;
using testsupport::RunResult;
using testsupport::WriteAllFd;

// A fresh folder under /tmp (short enough for socket paths).
inline std::string MakeTempDir() { return testsupport::MakeTempDir(testsupport::ScratchPath("octl.")); }

}  // namespace ctltest
