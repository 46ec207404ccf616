/*
 * Joins the event-file reader to the clock it runs on and turns the daemon's context callbacks
 * into the reader's hooks. MakeFilterEventReader fills the hooks and the constructor moves them
 * into the reader; Start and Stop only forward to it.
 */
#include "daemon/store/netfilter_intake.h"

#include "daemon/store/event_row_json.h"

namespace vantorell::netfilter {

NetfilterIntake::NetfilterIntake(NetfilterIntakeHooks hooks) : clock_(std::make_unique<SystemClock>()) {
  auto resolver = hooks.container_resolver ? std::move(hooks.container_resolver)
                                           : NetfilterEventReader::ContainerResolver(
                                                 [] { return NetfilterEventReader::DefaultContainerUrl(); });
  // The reader is built from references to the clock and the store, so the clock is made earlier,
  // in the initialiser list, and hooks.store must not be null.
  reader_ = std::make_unique<NetfilterEventReader>(*clock_, *hooks.store, std::move(hooks.broadcast),
                                                   std::move(resolver), std::move(hooks.record_stamp));
  reader_->org_policy_active = std::move(hooks.org_policy_active);
  reader_->defer_org_row = std::move(hooks.defer_org_row);
  reader_->events_not_stored = std::move(hooks.events_not_stored);
}

NetfilterIntake::~NetfilterIntake() {
  clock_.reset();   // drops a pending backstop task first
  reader_.reset();  // then stops and destroys the reader
}

int NetfilterIntake::Start() { return reader_->Start(); }
void NetfilterIntake::Stop() { reader_->Stop(); }

std::unique_ptr<vantorell::IFilterEventReader> MakeFilterEventReader(
    DidizodeConfig& store, const vantorell::FilterEventReaderContext& context,
    std::function<void(uint64_t count)> events_not_stored) {
  NetfilterIntakeHooks hooks;
  hooks.store = &store;
  if (context.broadcast_row) {
    // Both callbacks are copied, so this hook does not depend on `context` after the call. When
    // `wanted` is set and says no, the row is dropped before its JSON is built; without `wanted`,
    // every row goes to the sink.
    hooks.broadcast = [sink = context.broadcast_row, wanted = context.broadcast_wanted](const EventRecord& row) {
      if (wanted && !wanted()) return;
      sink(EventRowJson(row));
    };
  }
  if (context.upload_state) {
    hooks.record_stamp = [state = context.upload_state](EventRecord& row) { row.uploaded = state(row.source); };
  }
  hooks.org_policy_active = context.org_policy_active;
  hooks.defer_org_row = context.defer_org_row;
  hooks.events_not_stored = std::move(events_not_stored);
  return std::make_unique<NetfilterIntake>(std::move(hooks));
}

}  // namespace vantorell::netfilter
