// The policy editor driver's "edit" verb: drives the policy view model
// against a daemon's control socket, one step per operation, and prints the
// model's state after each step.
#pragma once

#include <string>
#include <vector>

namespace vantorell::menu::driver {

// `args` are the words after "edit":
//   --socket PATH --auth grant|cancel|fail|authority OP... [--save]
// Needs a QCoreApplication. Returns the exit code: 0, 1 when a save was
// refused, 2 for a usage error.
int RunEditVerb(const std::vector<std::string>& args);

}  // namespace vantorell::menu::driver
