// The event retention the user chose (days), kept in the store's key/value
// table so that it outlives the daemon: the writer sweeps by age only with a
// value it accepted, never with a default the user may have changed.
#pragma once

#include <cstdint>

class DidizodeConfig;

namespace vantorell {

struct LocalRetention {
  enum class State {
    kSet,         // `days`, 1..365
    kNone,        // never stored
    kUnreadable,  // the store could not be read, holds something else, or replaced a damaged one without it
  };
  State state = State::kNone;
  int32_t days = 0;
};

LocalRetention ReadLocalRetention(DidizodeConfig& store);
// 0, or the store's failure code (nothing stored).
int StoreLocalRetention(DidizodeConfig& store, int32_t days);

}  // namespace vantorell
