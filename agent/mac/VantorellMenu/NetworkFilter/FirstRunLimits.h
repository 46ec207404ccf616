// The waits of the network filter's first run, in seconds: the application's
// own unless a test gives shorter ones.
#pragma once

namespace vantorell::menu {

struct FirstRunLimits {
  // The pause between attempts to reach the daemon, drawn from this range.
  double jitterLow = 1.5;
  double jitterHigh = 2.5;
  // How long the run tries to reach the daemon.
  double totalTimeout = 60.0;
  // How long one subscription may take to bring its first state.
  double firstStateWait = 10.0;
};

}  // namespace vantorell::menu
