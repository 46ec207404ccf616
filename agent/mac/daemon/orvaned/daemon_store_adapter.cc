#include "daemon/orvaned/daemon_store_adapter.h"

#include <ctime>

#include "daemon/core/base/logger.h"
#include "daemon/store/event_record.h"
#include "daemon/store/event_row_json.h"
#include "daemon/store/event_writer.h"
#include "shared/json/json_text.h"
#include "shared/time/utc_text.h"

namespace vantorell {

DaemonEventStore::DaemonEventStore() = default;

DaemonEventStore::~DaemonEventStore() {
  StopWriter();
  writer_.reset();
}

int DaemonEventStore::Open(const std::string& db_path) {
  opening_ = OpenEventStore(store_, db_path, static_cast<int64_t>(::time(nullptr)));
  std::string replaced;
  replaced_before_ = store_.GetConfig(DidizodeConfig::kReplacedAtKey, replaced) == 0 && !replaced.empty();
  failures_ = std::make_unique<EventStoreFailures>(EventStoreFailures::PathForDatabase(db_path));
  failures_->Load();
  return opening_.rc;
}

void DaemonEventStore::Close() {
  StopWriter();
  store_.Close();
}

int DaemonEventStore::GetConfig(const std::string& key, std::string& value) { return store_.GetConfig(key, value); }

int DaemonEventStore::SetConfig(const std::string& key, const std::string& value) {
  return store_.SetConfig(key, value);
}

int DaemonEventStore::LoadCachedPolicy(CachedPolicyTexts& out) {
  return store_.LoadCachedPolicy(out.process_acl, out.file_acl, out.agent_settings, out.network_acl,
                                 out.network_acl_present, out.version);
}

int DaemonEventStore::SaveCachedOverride(const std::string& json, int32_t version) {
  return store_.SaveCachedOverride(json, version);
}

int DaemonEventStore::LoadCachedOverride(std::string& json, int32_t& version) {
  return store_.LoadCachedOverride(json, version);
}

int DaemonEventStore::CountLegacyAmbiguousLocalRows(long long& count) {
  int64_t n = 0;
  int rc = store_.CountLegacyAmbiguousLocalRows(n);
  count = static_cast<long long>(n);
  return rc;
}

int DaemonEventStore::GetRawPulls(std::vector<RawPullRow>& out) {
  out.clear();
  std::vector<DidizodeConfig::RawPullRecord> records;
  const int rc = store_.GetRawPulls(records);
  for (auto& r : records) {
    out.push_back(RawPullRow{std::move(r.request_uid), std::move(r.from_ts), std::move(r.to_ts), r.expires_at,
                             std::move(r.status), r.rows_sent});
  }
  return rc;
}

int DaemonEventStore::AcceptRawPull(const std::string& request_uid, const std::string& from_ts,
                                    const std::string& to_ts, int64_t expires_at, bool& accepted, int64_t& marked,
                                    int limit) {
  return store_.AcceptRawPull(request_uid, from_ts, to_ts, expires_at, accepted, marked, limit);
}

int DaemonEventStore::SetRawPullStatus(const std::string& request_uid, const std::string& status) {
  return store_.SetRawPullStatus(request_uid, status);
}

int DaemonEventStore::DeleteRawPull(const std::string& request_uid) { return store_.DeleteRawPull(request_uid); }

int DaemonEventStore::RevertReplayRows(int64_t& changed) { return store_.RevertReplayRows(changed); }

int DaemonEventStore::PurgeStaleRawPulls(int64_t now, int64_t& deleted) {
  return store_.PurgeStaleRawPulls(now, deleted);
}

void DaemonEventStore::SetStoredRowSink(std::function<void(const std::string&)> sink) { sink_ = std::move(sink); }

void DaemonEventStore::SetStoredRowDemand(std::function<bool()> wanted) { wanted_ = std::move(wanted); }

bool DaemonEventStore::CreateWriter(size_t queue_capacity) {
  writer_ = std::make_unique<EventWriter>(&store_, queue_capacity);
  writer_->SetStoredRowHook([this](const EventRecord& row) { Publish(row); });
  writer_->SetBatchOutcomeHook([this](size_t stored, uint64_t failed) {
    if (failed > 0 && failures_) failures_->Add(failed, static_cast<int64_t>(::time(nullptr)));
    if (stored == 0 || store_.in_memory()) return;
    if (failures_ && failures_->count() > 0) RecordLostEvents();
    if (takes_rows_) takes_rows_();
  });
  writer_->LoadLocalRetention();
  return true;
}

void DaemonEventStore::SetWriterRetentionOverride(int32_t days, int64_t max_rows) {
  if (!writer_) return;
  writer_->SetOrgRetention(days, max_rows);
  writer_->RequestRetentionSweep();
}

void DaemonEventStore::HoldWriterRetention() {
  if (writer_) writer_->HoldOrgRetention();
}

int DaemonEventStore::StartWriter() { return writer_ ? writer_->Start() : -1; }

void DaemonEventStore::StopWriter() {
  if (writer_) writer_->Stop();
}

bool DaemonEventStore::HasWriter() const { return writer_ != nullptr; }

void DaemonEventStore::EnqueueEvent(const EnforcementEvent& event, int uploaded) {
  EventRecord record = EventRecordFromEnforcementEvent(event);
  record.uploaded = uploaded;
  writer_->Enqueue(record);
}

int64_t DaemonEventStore::InsertEventNow(const EnforcementEvent& event, int uploaded) {
  EventRecord record = EventRecordFromEnforcementEvent(event);
  record.uploaded = uploaded;
  record.id = InsertRecord(record);
  if (record.id != 0) Publish(record);
  return record.id;
}

int64_t DaemonEventStore::InsertEventOffStream(const EnforcementEvent& event, int uploaded) {
  EventRecord record = EventRecordFromEnforcementEvent(event);
  record.uploaded = uploaded;
  return InsertRecord(record);
}

int64_t DaemonEventStore::InsertRecord(const EventRecord& record) {
  int64_t id = 0;
  if (store_.InsertEvent(record, nullptr, &id) != 0) {
    if (failures_) failures_->Add(1, static_cast<int64_t>(::time(nullptr)));
    return 0;
  }
  return id;
}

uint64_t DaemonEventStore::StoreFailureCount() const { return failures_ ? failures_->count() : 0; }

std::string DaemonEventStore::StoreFailuresSince() const { return failures_ ? failures_->since() : std::string(); }

void DaemonEventStore::SetUploadState(std::function<int(const std::string& source)> upload_state) {
  {
    std::lock_guard<std::mutex> lock(record_mutex_);
    upload_state_ = std::move(upload_state);
  }
  RecordLostEvents();
}

void DaemonEventStore::WhenStoreTakesRows(std::function<void()> hook) { takes_rows_ = std::move(hook); }

void DaemonEventStore::RecordLostEvents() {
  std::lock_guard<std::mutex> lock(record_mutex_);
  const uint64_t count = failures_ ? failures_->count() : 0;
  if (count == 0 || !upload_state_ || store_.in_memory()) return;
  EventRecord record;
  record.event_type = "events_not_stored";
  record.source = "event_store";
  record.timestamp = utc_text::Now();
  record.parent_path = "vantorell-daemon";
  record.target_path = "{\"count\":" + std::to_string(count) + ",\"since\":";
  json::AppendQuoted(record.target_path, failures_->since());
  record.target_path += '}';
  record.action = "log";
  record.uploaded = upload_state_(record.source);
  int64_t id = 0;
  if (store_.InsertEvent(record, nullptr, &id) != 0 || id == 0) return;
  log_printf("event store: %llu events that could not be stored are recorded as lost\n",
             static_cast<unsigned long long>(count));
  failures_->RecordTaken(count);
  record.id = id;
  Publish(record);
}

void DaemonEventStore::Publish(const EventRecord& row) {
  if (!sink_ || (wanted_ && !wanted_())) return;
  sink_(EventRowJson(row));
}

std::unique_ptr<DaemonEventStore> MakeDaemonEventStore() { return std::make_unique<DaemonEventStore>(); }

}  // namespace vantorell
