// Enforcement event intake: every decision or notice bound for the store.
#include "daemon/core/diverori_deduve.h"
#include "daemon/core/base/enforcement_event.h"

int DiveroriDeduve::UploadStateForSource(const std::string& source) const {
  if (config_.edition == kEditionPersonal) return 2;
  if (vantorell::IsLocalSource(source)) {
    bool upload_local = false;
    {
      std::lock_guard<std::mutex> lock(settings_mutex_);
      upload_local = settings_.local_policy_audit_upload;
    }
    if (!upload_local) return 2;
  }
  return 0;
}

void DiveroriDeduve::OnBackendEvent(const vantorell::EnforcementEvent& event) {
  const int uploaded = UploadStateForSource(event.source);
  if (event_store_->HasWriter()) {
    event_store_->EnqueueEvent(event, uploaded);
    return;
  }
  // No writer: store directly; the stored row reaches the live stream through
  // the store's stored-row hook.
  event_store_->InsertEventNow(event, uploaded);
}
