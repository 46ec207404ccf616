#include "daemon/core/monitors.h"

namespace vantorell {

MDMMonitor::MDMMonitor(std::string profile_identifier, std::chrono::seconds poll_interval)
    : profile_identifier_(std::move(profile_identifier)), poll_interval_(poll_interval) {}
MDMMonitor::~MDMMonitor() { Stop(); }
bool MDMMonitor::Start(std::function<void(const EnforcementEvent&)>) {
  started_ = true;
  return true;
}
void MDMMonitor::Stop() { started_ = false; }

PowerNotifier::PowerNotifier(std::function<void()> on_wake) : on_wake_(std::move(on_wake)) {}
PowerNotifier::~PowerNotifier() { Stop(); }
bool PowerNotifier::Start() {
  started_ = true;
  return true;
}
void PowerNotifier::Stop() { started_ = false; }

}  // namespace vantorell
