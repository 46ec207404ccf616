/*
 * Cuts the long text fields of an event record to a byte limit, marking each cut, and copies
 * enforcement events into such records. One list of member pointers drives both the check and the
 * cutting, so the two cover the same fields. The conversion copies text at full length; cutting is
 * a separate call.
 */
#include "daemon/store/event_record.h"

#include "shared/json/capped_text.h"

size_t LongFieldKeptBytes(std::string_view text) {
  if (text.size() <= kEventLongFieldMax) return text.size();
  // The marker's size comes off the limit first, so kept text plus marker still fits and a second
  // pass leaves the field alone.
  return vantorell::json::CutLength(text, kEventLongFieldMax - kEventTruncatedMarker.size());  // 4085
}

void TruncateLongField(std::string& field) {
  if (field.size() <= kEventLongFieldMax) return;
  field.resize(LongFieldKeptBytes(field));
  field.append(kEventTruncatedMarker);
}

namespace {

// The rule ids come from the policy, which bounds them, but a row stored
// under an older policy may carry any length: they are cut like the paths.
constexpr std::string EventRecord::*kLongFields[] = {
    &EventRecord::parent_path, &EventRecord::target_path,    &EventRecord::secondary_path,
    &EventRecord::argv_chain,  &EventRecord::ancestor_chain, &EventRecord::remote_host,
    &EventRecord::matched_rule_id};

}  // namespace

void TruncateEventFields(EventRecord& record) {
  for (auto field : kLongFields) TruncateLongField(record.*field);
}

bool EventNeedsTruncation(const EventRecord& record) {
  for (auto field : kLongFields) {
    // Same strict comparison as TruncateLongField: a field exactly at the limit is left whole.
    if ((record.*field).size() > kEventLongFieldMax) return true;
  }
  return false;
}

EventRecord EventRecordFromEnforcementEvent(const vantorell::EnforcementEvent& e) {
  EventRecord r;
  r.event_type = e.event_type;
  r.timestamp = e.timestamp;
  r.pid = e.pid;
  r.ppid = e.ppid;
  r.uid = e.uid;
  r.parent_path = e.parent_path;
  r.target_path = e.target_path;
  r.target_sha256 = e.target_sha256;
  r.access_mode = e.access_mode;
  r.rule_id = e.rule_id;
  r.action = e.action;
  r.working_mode = e.working_mode;
  r.source = e.source;
  r.secondary_path = e.secondary_path;
  r.argv_chain = e.argv_chain;
  r.matched_rule_id = e.matched_rule_id;
  r.ancestor_chain = e.ancestor_chain;
  return r;
}
