/*
 * Keeps the backend's state in plain members under one mutex and enforces nothing: settings and
 * sink are only stored. CreateClient must come before Start.
 */
#include "daemon/core/placeholder_backend.h"

namespace vantorell {

// Looks at the kind alone, so every other kind, even in a state that is enforcing, gets the
// general name.
const char* EnforcementCauseName(const EnforcementState& state) {
  return state.kind == EnforcementState::kKindNeedsFullDiskAccess ? "needs_full_disk_access"
                                                                  : "enforcement_unavailable";
}

int32_t PlaceholderEnforcementBackend::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  // After Stop, Start alone is enough; after Close the client is gone and CreateClient must come
  // first again.
  if (!client_) return -1;
  started_ = true;
  return 0;
}

void PlaceholderEnforcementBackend::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  started_ = false;
}

void PlaceholderEnforcementBackend::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  started_ = false;
  client_ = false;
}

int32_t PlaceholderEnforcementBackend::CreateClient() {
  std::lock_guard<std::mutex> lock(mutex_);
  client_ = true;
  return 0;
}

int32_t PlaceholderEnforcementBackend::SyncAgentSettings(int32_t working_mode, bool break_glass_active) {
  std::lock_guard<std::mutex> lock(mutex_);
  working_mode_ = working_mode;
  break_glass_ = break_glass_active;
  return 0;
}

void PlaceholderEnforcementBackend::SetEventSink(EnforcementEventSink sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  sink_ = std::move(sink);
}

EnforcementState PlaceholderEnforcementBackend::GetEnforcementState() {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

void PlaceholderEnforcementBackend::MarkEnforcing() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Replaces the whole state, so a kind set earlier does not outlive it.
  state_ = EnforcementState{};
}

}  // namespace vantorell
