/*
 * Keeps the daemon's events and settings in one database and accounts for the events it could not
 * keep. Open comes first; CreateWriter then sets up the queue behind EnqueueEvent and StartWriter
 * sets it running, while the Insert methods write directly. Rows that fail, or that went to a
 * store in memory, are counted in failures_, and RecordLostEvents later turns the count into an
 * events_not_stored row. A mark file beside the database tells the next start that a run kept its
 * notes in memory. The writer's idle tick tries to get back to the file and to record what waits.
 */
#include "daemon/orvaned/daemon_store_adapter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <ctime>

#include "daemon/core/base/logger.h"
#include "daemon/store/event_record.h"
#include "daemon/store/event_row_json.h"
#include "daemon/store/event_writer.h"
#include "shared/fs/atomic_write.h"
#include "shared/json/json_text.h"
#include "shared/time/utc_text.h"

namespace vantorell {

DaemonEventStore::DaemonEventStore() = default;

// The writer holds a pointer to store_ and its hooks call back into this object, so it is stopped
// and destroyed before the other members go.
DaemonEventStore::~DaemonEventStore() {
  StopWriter();
  writer_.reset();
}

int DaemonEventStore::Open(const std::string& db_path) {
  db_path_ = db_path;
  // Files an earlier run leaves beside the database: with them there, an
  // empty database is a store emptied, not a new one.
  opening_ = OpenEventStore(store_, db_path, static_cast<int64_t>(::time(nullptr)),
                            {NotesInMemoryPathFor(db_path), EventStoreFailures::PathForDatabase(db_path)});
  std::string replaced;
  replaced_before_ = store_.GetConfig(DidizodeConfig::kReplacedAtKey, replaced) == 0 && !replaced.empty();
  // Whatever stands at the name (a file that does not read, a folder) says
  // as much as the file would.
  struct stat st {};
  // Looked at before MarkNotesInMemory below can put this run's own mark there, which would
  // otherwise pass for one an earlier run left.
  notes_in_memory_before_ = ::lstat(NotesInMemoryPathFor(db_path).c_str(), &st) == 0;
  if (notes_in_memory_before_) {
    log_warnf("Warning: event database: an earlier run kept it in memory (%s is there); the notes it made "
              "meanwhile may be missing, so it is not taken at its word on what was kept here\n",
              NotesInMemoryPathFor(db_path).c_str());
  }
  if (store_.in_memory()) MarkNotesInMemory();
  failures_ = std::make_unique<EventStoreFailures>(EventStoreFailures::PathForDatabase(db_path));
  // A store that was there before keeps its count beside it: no count
  // file is a count lost, not none.
  // So does a run that kept its store in memory: the count went with the
  // memory unless its file was written.
  failures_->Load(opening_.existed || notes_in_memory_before_);
  // The count as loaded is kept apart from failures_, which goes on growing in this run: a row
  // written by the run before can be found again only by its exact count and time.
  start_loss_count_ = failures_->count();
  start_loss_since_ = failures_->since();
  TakeLossRecordedBeforeStop();
  // With the earlier count known, the loss takes the ordinary path through RecordLostEvents. This
  // branch is for a count that went missing together with the memory.
  if (notes_in_memory_before_ && !failures_->earlier_known()) {
    // The events that run took went with its memory: lost, how many not
    // known. Recorded once a store that keeps its events takes it.
    memory_loss_target_ = MemoryLossTarget(NotesInMemoryPathFor(db_path));
    log_warnf("Warning: event database: an earlier run kept its events in memory only; they are lost, and how many "
              "is not known\n");
  }
  return opening_.rc;
}

// The mark lies in the database's own folder: "/a/b/events.db" gives
// "/a/b/event_store_notes_in_memory", and a name without a slash gives a path relative to the
// working directory.
std::string DaemonEventStore::NotesInMemoryPathFor(const std::string& db_path) {
  const size_t slash = db_path.rfind('/');
  return (slash == std::string::npos ? std::string() : db_path.substr(0, slash + 1)) + "event_store_notes_in_memory";
}

// Does nothing once the mark is made, so callers can ask repeatedly. A database that is in memory
// by its own name has no file to come back to and gets no mark.
void DaemonEventStore::MarkNotesInMemory() {
  if (notes_marked_.load() || db_path_.empty() || db_path_ == ":memory:") return;
  const std::string path = NotesInMemoryPathFor(db_path_);
  if (fs::AtomicWrite(path, "{\"notes_kept_in_memory\":true}\n")) {
    notes_marked_.store(true);
    return;
  }
  // A full disk has no room for the text, often still for a name: the mark
  // is that something stands there.
  const int saved = errno;
  // O_EXCL makes this succeed only if the name was free, so nothing already there is opened or
  // changed. An empty file is enough, since Open looks at whether the name exists and not at what
  // it holds.
  if (const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); fd >= 0) {
    ::fsync(fd);
    ::close(fd);
    // The folder is synced too, as a new name may not survive a power loss otherwise. "/mark"
    // gives the folder "/", and "mark" gives ".".
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
    notes_marked_.store(true);
    return;
  }
  // Puts back the error of the failed write, so that the warning names it and not the error of the
  // second attempt.
  errno = saved;
  static std::atomic<bool> said{false};
  if (!said.exchange(true)) {
    log_warnf("Warning: event database: %s cannot be written (%s); notes this run keeps in memory are lost unsaid "
              "if it stops before the database is back\n",
              path.c_str(), std::strerror(errno));
  }
}

// Tells whether the notes now go to the database file, and removes the mark when nothing speaks
// for keeping it. False means the store is closed or in memory. True does not promise that the
// mark is gone: the two cases that leave it in place return true as well.
bool DaemonEventStore::NotesAreInTheFile() {
  if (!store_.IsOpen() || store_.in_memory()) return false;
  if (!notes_in_memory_before_ && !notes_marked_.load()) return true;
  const std::string path = NotesInMemoryPathFor(db_path_);
  // Notes this run set in memory that never reached the file: the mark
  // stays for the next start. So does one that cannot go; said once.
  if (store_.memory_settings_lost()) {
    log_warnf("Warning: event database: notes kept in memory did not reach %s; %s stays, so the next start again "
              "takes the database's notes as possibly missing\n",
              db_path_.c_str(), path.c_str());
    return true;
  }
  // A mark that is already gone counts as removed.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    log_warnf("Warning: event database: %s cannot be removed (%s); the next start again takes the database's notes "
              "as possibly missing\n",
              path.c_str(), std::strerror(errno));
    return true;
  }
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  // Without this sync the removed mark could be back after a power loss, and the next start would
  // doubt notes that are in the file.
  if (const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  // Cleared only after the removal, so a later fall to memory in this run makes a new mark.
  notes_in_memory_before_ = false;
  notes_marked_.store(false);
  return true;
}

// For a count of 12 the text is {"count":12,"since":"..."}. TakeLossRecordedBeforeStop builds it
// again and compares it whole with the stored rows, so a change of format would hide rows written
// before it and let their loss be recorded a second time.
std::string DaemonEventStore::LossTarget(uint64_t count, const std::string& since) {
  std::string target = "{\"count\":" + std::to_string(count) + ",\"since\":";
  json::AppendQuoted(target, since);
  target += '}';
  return target;
}

// Taking the time from the mark, not from the clock, lets a later start that finds the same mark
// build the same text and recognise a row already written. Without a readable mark the time is
// left out.
std::string DaemonEventStore::MemoryLossTarget(const std::string& mark_path) {
  // Since the mark was made: when that run fell to memory.
  struct stat st {};
  std::string since;
  if (::lstat(mark_path.c_str(), &st) == 0) since = utc_text::FormatString(static_cast<int64_t>(st.st_mtime));
  std::string target = "{\"count_known\":false,\"kept_in_memory_only\":true";
  if (!since.empty()) {
    target += ",\"since\":";
    json::AppendQuoted(target, since);
  }
  target += '}';
  return target;
}

// The caller holds record_mutex_ and has made sure that upload_state_ is set. The target is
// cleared once the row is known to be in the file; a store that cannot be asked or an insert that
// fails leaves it for the next attempt.
void DaemonEventStore::RecordMemoryLossLocked() {
  if (memory_loss_target_.empty()) return;
  EventRecord record;
  record.event_type = "events_not_stored";
  record.source = "event_store";
  record.timestamp = utc_text::Now();
  record.parent_path = "vantorell-daemon";
  record.target_path = memory_loss_target_;
  record.action = "log";
  // Recorded already by a run stopped before the mark went: not twice.
  const std::optional<bool> stored = HoldsRow(record, false);
  if (!stored) return;
  if (!*stored) {
    record.uploaded = upload_state_(record.source);
    int64_t id = 0;
    if (store_.InsertEvent(record, nullptr, &id) != 0 || id == 0) return;
    log_printf("event store: the events an earlier run kept in memory only are recorded as lost (how many is not "
               "known)\n");
    record.id = id;
    Publish(record);
  }
  memory_loss_target_.clear();
}

// Covers a run that stored its loss row but stopped before RecordTaken: the count file still says
// 12 although a row for those 12 exists. Such a count is taken off here instead of being recorded
// twice. False means the store could not be asked, and the count stays for another try.
bool DaemonEventStore::TakeLossRecordedBeforeStop() {
  if (start_loss_count_ == 0) return true;
  EventRecord probe;
  probe.event_type = "events_not_stored";
  probe.action = "log";
  probe.target_path = LossTarget(start_loss_count_, start_loss_since_);
  const std::optional<bool> stored = HoldsRow(probe, false);
  if (!stored) return false;
  if (*stored) {
    log_printf("event store: the %llu events lost since %s are recorded already\n",
               static_cast<unsigned long long>(start_loss_count_), start_loss_since_.c_str());
    failures_->RecordTaken(start_loss_count_);
  }
  // Cleared whether or not the row was found, so the search runs once. Events without a row are
  // still in failures_ and get theirs from RecordLostEvents.
  start_loss_count_ = 0;
  return true;
}

// The time must match exactly, but the stored target may have further members after those of this
// event.
std::optional<bool> DaemonEventStore::HoldsRecord(const EnforcementEvent& event) {
  return HoldsRow(EventRecordFromEnforcementEvent(event), true, true);
}

// Gives three answers: true and false come from the file, and nullopt means it could not be asked,
// which callers must not take for "not there".
std::optional<bool> DaemonEventStore::HoldsRow(const EventRecord& probe, bool same_time, bool more_members) {
  // "{...}" also matches "{...,<more>}".
  const std::string& target = probe.target_path;
  // With the target {"a":1}, a stored {"a":1,"b":2} matches: its first six characters are the same
  // and a comma follows. A stored {"a":12} does not, since a 2 stands where the comma should be.
  const bool object = more_members && target.size() >= 2 && target.front() == '{' && target.back() == '}';
  const auto same_target = [&](const std::string& stored) {
    if (stored == target) return true;
    return object && stored.size() > target.size() && stored.back() == '}' &&
           stored.compare(0, target.size() - 1, target, 0, target.size() - 1) == 0 &&
           stored[target.size() - 1] == ',';
  };
  if (!store_.IsOpen() || store_.in_memory()) return std::nullopt;
  constexpr int kPage = 200;
  DidizodeConfig::EventFilter filter;
  filter.event_type = probe.event_type;
  filter.action = probe.action;
  // This bound merely narrows the query; later rows pass it too, so the loop below still compares
  // the times.
  if (same_time) filter.since = probe.timestamp;
  std::vector<EventRecord> rows;
  for (;;) {
    if (store_.QueryEvents(kPage, 0, filter, rows) != 0) return std::nullopt;
    for (const EventRecord& row : rows) {
      if (same_target(row.target_path) && (!same_time || row.timestamp == probe.timestamp)) return true;
    }
    // A page that is not full is the last one. With exactly 400 rows a third, empty page ends the
    // search here, before rows.back() would be called on it.
    if (rows.size() < static_cast<size_t>(kPage)) return false;
    filter.before_id = rows.back().id;
  }
}

std::optional<std::vector<std::string>> DaemonEventStore::TargetsOf(const std::string& event_type,
                                                                    const std::string& action) {
  return ColumnOf(event_type, action, &EventRecord::target_path);
}

std::optional<std::vector<std::string>> DaemonEventStore::TimesOf(const std::string& event_type,
                                                                  const std::string& action) {
  return ColumnOf(event_type, action, &EventRecord::timestamp);
}

// Reads one column of the matching rows, page by page as HoldsRow does. An empty list means that
// no row matched; nullopt means the file could not be read, and a failure on a later page drops
// what the earlier ones gave.
std::optional<std::vector<std::string>> DaemonEventStore::ColumnOf(const std::string& event_type,
                                                                   const std::string& action,
                                                                   std::string EventRecord::*field) {
  if (!store_.IsOpen() || store_.in_memory()) return std::nullopt;
  constexpr int kPage = 200;
  DidizodeConfig::EventFilter filter;
  filter.event_type = event_type;
  filter.action = action;
  std::vector<std::string> targets;
  std::vector<EventRecord> rows;
  for (;;) {
    if (store_.QueryEvents(kPage, 0, filter, rows) != 0) return std::nullopt;
    for (const EventRecord& row : rows) targets.push_back(row.*field);
    if (rows.size() < static_cast<size_t>(kPage)) break;
    filter.before_id = rows.back().id;
  }
  // Paging goes backwards through before_id, so the list is turned round to put the earliest rows
  // first.
  std::reverse(targets.begin(), targets.end());
  return targets;
}

// The writer is stopped first, so that it does not write to a closed store.
void DaemonEventStore::Close() {
  StopWriter();
  store_.Close();
}

int DaemonEventStore::GetConfig(const std::string& key, std::string& value) { return store_.GetConfig(key, value); }

// The mark is made before the value is set: a stop between the two then leaves a needless mark
// rather than a lost note that nobody knows of.
int DaemonEventStore::SetConfig(const std::string& key, const std::string& value) {
  if (store_.in_memory()) MarkNotesInMemory();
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

// The list is replaced, not added to. Records are copied over whatever the result code says, so
// callers have to look at the code before they rely on the list.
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

// Publish reads the sink and the demand check without a lock, so both are to be set before the
// writer starts.
void DaemonEventStore::SetStoredRowSink(std::function<void(const std::string&)> sink) { sink_ = std::move(sink); }

void DaemonEventStore::SetStoredRowDemand(std::function<bool()> wanted) { wanted_ = std::move(wanted); }

// Sets the hooks and loads the local retention but starts nothing: StartWriter is a separate call,
// so no batch can run before its hooks are in place.
bool DaemonEventStore::CreateWriter(size_t queue_capacity) {
  writer_ = std::make_unique<EventWriter>(&store_, queue_capacity);
  writer_->SetStoredRowHook([this](const EventRecord& row) { Publish(row); });
  writer_->SetBatchOutcomeHook([this](size_t stored, uint64_t failed) {
    // Rows the in-memory store took are gone at the next start: not stored
    // either, and counted so that start records their loss.
    const bool in_memory = store_.in_memory();
    // With 50 rows stored and 3 failed, a store in memory counts 53 as not kept and one in its
    // file counts 3.
    const uint64_t not_kept = failed + (in_memory ? stored : 0);
    if (not_kept > 0 && failures_) failures_->Add(not_kept, static_cast<int64_t>(::time(nullptr)));
    // Past this point the file has just taken rows, which makes it a good moment to record earlier
    // losses and to tell whoever waits for a working store.
    if (stored == 0 || in_memory) return;
    if (failures_ && failures_->count() > 0) RecordLostEvents();
    if (takes_rows_) takes_rows_();
  });
  writer_->SetIdleTick([this] { WhenIdle(); });
  writer_->LoadLocalRetention();
  return true;
}

// Does the recovery work at most once in five seconds, however often the writer ticks. It matters
// when no events arrive, as the batch hook, which also records losses, does not run then.
void DaemonEventStore::WhenIdle() {
  constexpr std::chrono::seconds kEvery{5};
  const auto now = std::chrono::steady_clock::now();
  if (now - last_idle_try_ < kEvery) return;
  last_idle_try_ = now;
  // A store that fell to memory while in use is marked as one that did at
  // its start.
  if (store_.in_memory()) MarkNotesInMemory();
  const bool reopened = store_.in_memory() && TryFileAgain();
  // Asked again because TryFileAgain may just have moved the store to its file. Still in memory,
  // there is nowhere lasting to record a loss.
  if (store_.in_memory()) return;
  const uint64_t waiting = failures_ ? failures_->count() : 0;
  if (waiting > 0 || MemoryLossWaits()) RecordLostEvents();
  // A count that went down shows that the store took the loss row, so the hook can be called
  // although no batch was written. When nothing was waiting, failures_ may be null and is not
  // touched.
  const bool took = waiting > 0 && failures_->count() < waiting;
  if ((reopened || took) && takes_rows_) takes_rows_();
}

bool DaemonEventStore::TryFileAgain() {
  // A damaged file that could not be moved aside stays as it is until the
  // next start; one moved aside leaves its name free for a fresh store,
  // which takes the settings of the copy as a start would.
  if ((!opening_.damage.empty() && opening_.set_aside.empty()) || db_path_.empty() || db_path_ == ":memory:") {
    return false;
  }
  // The database and its two SQLite companion files may be missing, but whatever does stand at one
  // of these names must be a regular file. A folder or a symbolic link there ends the attempt.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    struct stat st {};
    if (::lstat((db_path_ + suffix).c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return false;
  }
  const int rc = store_.MoveFromMemoryToFile(db_path_);
  if (rc != 0) return false;
  // The writer's row count was the memory's: the next pass counts the
  // file's and sweeps it by the retention in force.
  if (writer_) writer_->RequestRetentionSweep();
  log_printf("event store: %s opens again; events are stored in it from now on (those kept in memory until now "
             "are counted as not stored)\n",
             db_path_.c_str());
  return true;
}

// The limits are set before the sweep is asked for, so the sweep works with the new ones. Without
// a writer the values are dropped, so CreateWriter has to come first.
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

// Needs a writer: CreateWriter must have run. The row's id is not known here, and the stored row
// reaches Publish through the writer's hook.
void DaemonEventStore::EnqueueEvent(const EnforcementEvent& event, int uploaded) {
  EventRecord record = EventRecordFromEnforcementEvent(event);
  record.uploaded = uploaded;
  writer_->Enqueue(record);
}

// Writes at once, past the queue, and returns the row's id, or 0 if it was not stored. The id is
// set before Publish so that the sent row carries it.
int64_t DaemonEventStore::InsertEventNow(const EnforcementEvent& event, int uploaded) {
  EventRecord record = EventRecordFromEnforcementEvent(event);
  record.uploaded = uploaded;
  record.id = InsertRecord(record);
  if (record.id != 0) Publish(record);
  return record.id;
}

// Like InsertEventNow, but the row is not sent to the sink.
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
  // A row taken by a store in memory still gets its id returned, yet it also counts as not stored
  // because it is gone at the next start.
  if (store_.in_memory() && failures_) failures_->Add(1, static_cast<int64_t>(::time(nullptr)));
  return id;
}

void DaemonEventStore::CountNotStored(uint64_t count) {
  if (count > 0 && failures_) failures_->Add(count, static_cast<int64_t>(::time(nullptr)));
}

uint64_t DaemonEventStore::StoreFailureCount() const { return failures_ ? failures_->count() : 0; }

std::string DaemonEventStore::StoreFailuresSince() const { return failures_ ? failures_->since() : std::string(); }

// Before Open there is no failure count, and nothing is then reported as unknown.
bool DaemonEventStore::EarlierStoreFailuresKnown() const { return !failures_ || failures_->earlier_known(); }

void DaemonEventStore::SetUploadState(std::function<int(const std::string& source)> upload_state) {
  {
    // The lock ends with this block because RecordLostEvents takes the same mutex, which cannot be
    // locked twice by one thread.
    std::lock_guard<std::mutex> lock(record_mutex_);
    upload_state_ = std::move(upload_state);
  }
  RecordLostEvents();
}

void DaemonEventStore::WhenStoreTakesRows(std::function<void()> hook) { takes_rows_ = std::move(hook); }

// Does nothing until the upload state is known and the store is in its file, so it can be called
// at any time. The mutex keeps two callers from writing a row for the same loss.
void DaemonEventStore::RecordLostEvents() {
  std::lock_guard<std::mutex> lock(record_mutex_);
  if (!upload_state_ || store_.in_memory()) return;
  RecordMemoryLossLocked();
  if (!failures_ || failures_->count() == 0) return;
  if (!TakeLossRecordedBeforeStop()) return;
  // Read again, since TakeLossRecordedBeforeStop may have just taken off a loss that already has
  // its row.
  const uint64_t count = failures_->count();
  if (count == 0) return;
  EventRecord record;
  record.event_type = "events_not_stored";
  record.source = "event_store";
  record.timestamp = utc_text::Now();
  record.parent_path = "vantorell-daemon";
  record.target_path = LossTarget(count, failures_->since());
  record.action = "log";
  record.uploaded = upload_state_(record.source);
  int64_t id = 0;
  if (store_.InsertEvent(record, nullptr, &id) != 0 || id == 0) return;
  log_printf("event store: %llu events that could not be stored are recorded as lost\n",
             static_cast<unsigned long long>(count));
  // Comes after the insert on purpose. A stop between the two leaves a row and a count that the
  // next start can match; the other way round, the loss would vanish without a row.
  failures_->RecordTaken(count);
  record.id = id;
  Publish(record);
}

// The demand check comes before the JSON is built, which spares that work when nobody listens.
// With a sink but no demand check, rows are sent.
void DaemonEventStore::Publish(const EventRecord& row) {
  if (!sink_ || (wanted_ && !wanted_())) return;
  sink_(EventRowJson(row));
}

std::unique_ptr<DaemonEventStore> MakeDaemonEventStore() { return std::make_unique<DaemonEventStore>(); }

}  // namespace vantorell
