#include "daemon/orvaned/daemon_store_adapter.h"

#include "daemon/store/didizode_config.h"
#include "daemon/store/event_record.h"
#include "daemon/store/event_row_json.h"
#include "daemon/store/event_writer.h"

namespace vantorell {

namespace {

class DaemonEventStore : public IDaemonEventStore {
 public:
  ~DaemonEventStore() override {
    StopWriter();
    writer_.reset();
  }
  int Open(const std::string& db_path) override { return store_.Init(db_path); }
  void Close() override {
    StopWriter();
    store_.Close();
  }
  int GetConfig(const std::string& key, std::string& value) override { return store_.GetConfig(key, value); }
  int SetConfig(const std::string& key, const std::string& value) override { return store_.SetConfig(key, value); }
  int LoadCachedPolicy(CachedPolicyTexts& out) override {
    return store_.LoadCachedPolicy(out.process_acl, out.file_acl, out.agent_settings, out.network_acl,
                                   out.network_acl_present, out.version);
  }
  int LoadCachedOverride(std::string& json, int32_t& version) override {
    return store_.LoadCachedOverride(json, version);
  }
  int CountLegacyAmbiguousLocalRows(long long& count) override {
    int64_t n = 0;
    int rc = store_.CountLegacyAmbiguousLocalRows(n);
    count = static_cast<long long>(n);
    return rc;
  }
  void SetStoredRowSink(std::function<void(const std::string&)> sink) override { sink_ = std::move(sink); }
  void SetStoredRowDemand(std::function<bool()> wanted) override { wanted_ = std::move(wanted); }
  bool CreateWriter(size_t queue_capacity) override {
    writer_ = std::make_unique<EventWriter>(&store_, queue_capacity);
    writer_->SetStoredRowHook([this](const EventRecord& row) { Publish(row); });
    return true;
  }
  void SetWriterRetentionOverride(int32_t days, int64_t max_rows) override {
    if (!writer_) return;
    writer_->SetOrgRetention(days, max_rows);
    writer_->RequestRetentionSweep();
  }
  int StartWriter() override { return writer_ ? writer_->Start() : -1; }
  void StopWriter() override {
    if (writer_) writer_->Stop();
  }
  bool HasWriter() const override { return writer_ != nullptr; }
  void EnqueueEvent(const EnforcementEvent& event, int uploaded) override {
    EventRecord record = EventRecordFromEnforcementEvent(event);
    record.uploaded = uploaded;
    writer_->Enqueue(record);
  }
  int64_t InsertEventNow(const EnforcementEvent& event, int uploaded) override {
    EventRecord record = EventRecordFromEnforcementEvent(event);
    record.uploaded = uploaded;
    int64_t id = 0;
    if (store_.InsertEvent(record, nullptr, &id) != 0 || id == 0) return 0;
    record.id = id;
    Publish(record);
    return id;
  }

  DidizodeConfig* RawStore() override { return &store_; }
  EventWriter* writer() { return writer_.get(); }

 private:
  // One stored row to the live stream, serialised only when someone listens.
  void Publish(const EventRecord& row) {
    if (!sink_ || (wanted_ && !wanted_())) return;
    sink_(EventRowJson(row));
  }

  DidizodeConfig store_;
  std::unique_ptr<EventWriter> writer_;
  std::function<void(const std::string&)> sink_;
  std::function<bool()> wanted_;
};

}  // namespace

EventWriter* DaemonEventWriter(IDaemonEventStore& store) {
  auto* ours = dynamic_cast<DaemonEventStore*>(&store);
  return ours ? ours->writer() : nullptr;
}

std::unique_ptr<IDaemonEventStore> MakeDaemonEventStore(DidizodeConfig** raw) {
  auto store = std::make_unique<DaemonEventStore>();
  if (raw) *raw = store->RawStore();
  return store;
}

}  // namespace vantorell
