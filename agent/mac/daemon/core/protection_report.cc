// The sync request's protection block: what is really on right now.
#include "daemon/core/diverori_deduve.h"
#include "daemon/core/protection_planes.h"

// Builds the report from live state: without a backend the enforcement state keeps its defaults,
// and file repeats the exec result. Learning is reported for every working mode but 1, and during
// break-glass even in mode 1.
vantorell::ProtectionReport DiveroriDeduve::BuildProtectionReport() {
  vantorell::ProtectionReport report;
  vantorell::EnforcementState state;
  if (backend_) state = backend_->GetEnforcementState();
  report.exec = vantorell::protection::MacEsPlane(backend_ != nullptr, state);
  report.file = report.exec;
  report.network = vantorell::protection::MacNetworkPlane(NetworkRulesInEffect(), ReadNetfilter());
  int32_t mode = 0;
  {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    mode = settings_.working_mode;
  }
  report.break_glass = deps_.break_glass_active ? deps_.break_glass_active() : false;
  report.learning = mode != 1 || report.break_glass;
  return report;
}
