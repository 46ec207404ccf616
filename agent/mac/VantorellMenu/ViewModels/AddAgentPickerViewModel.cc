/*
 * A load runs one asynchronous fetch and emits changed() twice, first for the loading state, then
 * for the outcome.
 */
#include "VantorellMenu/ViewModels/AddAgentPickerViewModel.h"

#include <QPointer>

namespace vantorell::menu {

AddAgentPickerViewModel::AddAgentPickerViewModel(Fetch fetch, QObject* parent)
    : QObject(parent), fetch_(std::move(fetch)) {}

void AddAgentPickerViewModel::load() {
  loading_ = true;
  loadError_.reset();
  emit changed();
  // The reply may come after this model is destroyed; the QPointer then reads null and the reply
  // is dropped.
  QPointer<AddAgentPickerViewModel> self(this);
  fetch_([self](std::optional<PickableProcessesResponse> reply) {
    if (!self) return;
    if (reply) {
      // The reply's "ok" is not consulted: its lists are shown as they are.
      self->running_ = std::move(reply->running);
      self->recent_ = std::move(reply->recent);
      self->moreNotShown_ = reply->truncated;
    } else {
      self->loadError_ = kLoadErrorMessage;
    }
    self->loading_ = false;
    emit self->changed();
  });
}

}  // namespace vantorell::menu
