// The rule library's reach into this daemon's local policy: the adapter's
// rule hooks and capacity check, the read of the current policy as three
// rule lists, and the versioned write through the same admission as
// set_local_policy (one write at a time, merged with the organisation's
// network rules, then republished).
#pragma once

#include <memory>
#include <mutex>

namespace vantorell {

namespace applist {
class AppListWiring;
}
namespace ctl {
class ControlVerbs;
}
namespace rule_library_svc {
struct RuleLibraryDeps;
}

class RuleLibraryPolicy : public std::enable_shared_from_this<RuleLibraryPolicy> {
 public:
  // The own version the catalogue's minimum versions are compared with.
  static constexpr const char kOwnVersion[] = "1.3.0";

  explicit RuleLibraryPolicy(applist::AppListWiring* applist) : applist_(applist) {}

  // The control verbs whose admission the writes go through; until then
  // every write answers a conflict.
  void SetAdmission(std::shared_ptr<ctl::ControlVerbs> verbs);
  // Hooks, capacity check, built-in catalogue address, read and write.
  void Fill(rule_library_svc::RuleLibraryDeps& deps);

 private:
  std::shared_ptr<ctl::ControlVerbs> Admission() const;

  applist::AppListWiring* applist_;
  mutable std::mutex mu_;
  std::shared_ptr<ctl::ControlVerbs> admission_;  // guarded by mu_
};

}  // namespace vantorell
