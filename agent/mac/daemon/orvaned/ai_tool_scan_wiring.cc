/*
 * Adapts the daemon's callbacks to the scan scheduler. Start packs them into one dependency struct
 * together with the default scan and hands it over; NotifySynced and Stop go straight to the same
 * scheduler, which lives as long as this object.
 */
#include "daemon/orvaned/ai_tool_scan_wiring.h"

#include "daemon/aitools/scan.h"
#include "daemon/aitools/scheduler.h"

namespace vantorell {
namespace {

class AiToolScan : public IAiToolScan {
 public:
  bool Start(const std::string& instance_id, std::function<bool()> reporting_allowed,
             std::function<bool()> scanning_enabled, PostReport post,
             std::function<void(const std::string&)> log) override {
    aitools::SchedulerDeps deps;
    deps.instance_id = instance_id;
    deps.reporting_allowed = std::move(reporting_allowed);
    deps.scanning_enabled = std::move(scanning_enabled);
    deps.scan = [](const aitools::StopPredicate& stop) { return aitools::RunDefaultScan(stop); };
    // Wrapping an empty `post` would give a non-empty function that throws when called, so
    // deps.post is left unset instead.
    if (post) {
      deps.post = [post = std::move(post)](const std::string& body, const aitools::StopPredicate& stop,
                                           std::string* reply) { return post(body, stop, reply); };
    }
    deps.log = std::move(log);
    return scheduler_.Start(std::move(deps));
  }
  void NotifySynced() override { scheduler_.NotifySynced(); }
  void Stop() override { scheduler_.Stop(); }

 private:
  aitools::ScanScheduler scheduler_;
};

}  // namespace

std::unique_ptr<IAiToolScan> MakeAiToolScan() { return std::make_unique<AiToolScan>(); }

}  // namespace vantorell
