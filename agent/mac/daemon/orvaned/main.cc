// orvaned: the enforcement daemon.
#include "daemon/core/daemon_main.h"
#include "daemon/es/observe_only.h"
#include "daemon/orvaned/daemon_wiring.h"

int main(int argc, char** argv) {
  vantorell::OrvanedHooks hooks;
  hooks.make_backend = vantorell::MakeOrvanedBackend;
  hooks.make_deps = vantorell::BuildOrvanedDeps;
  hooks.run_observe_only = vantorell::mac::RunObserveOnly;
  return vantorell::OrvanedMain(argc, argv, hooks);
}
