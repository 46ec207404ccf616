// The concrete components the composition root hands to the adapters that
// fill the daemon's control verbs, status, break glass and enforce-query
// socket. They outlive the daemon object's hooks (the bundle owns them).
#pragma once

namespace vantorell {

class DaemonEventStore;
class RuleLibraryPolicy;

namespace applist {
class AppListWiring;
}

struct DaemonWiringParts {
  applist::AppListWiring* applist = nullptr;  // null: no local policy side
  DaemonEventStore* events = nullptr;         // null: no store and no writer
  RuleLibraryPolicy* rule_library = nullptr;  // null: the rule library cannot write the policy
};

}  // namespace vantorell
