// orvaned: the enforcement daemon.
#include "daemon/core/daemon_main.h"
#include "daemon/es/observe_only.h"
#include "daemon/orvaned/daemon_wiring.h"
#include "shared/memory/free_heap.h"

int main(int argc, char** argv) {
  // A flood of events must not leave the daemon at its peak size.
  vantorell::memory::KeepAllocatorThresholdsFixed();
  vantorell::OrvanedHooks hooks;
  hooks.make_backend = vantorell::MakeOrvanedBackend;
  hooks.make_deps = [] { return vantorell::BuildOrvanedDeps(); };
  hooks.run_observe_only = vantorell::mac::RunObserveOnly;
  return vantorell::OrvanedMain(argc, argv, hooks);
}
