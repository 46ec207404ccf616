// Where the rows of the upload states that new rows are stored in begin.
// Pending and local-only rows are not indexed by their state: every event
// is stored in one of the two, and an index entry per event, inserted and
// later deleted, was a sixth of what the writer spent at the row cap. Those
// who look for such rows (the uploader, roll-ups and the row cap for
// pending rows, the row cap for local-only ones) walk the table by id
// instead, from a floor that no row of the state lies below, kept in the
// database (a row of `event_scan_floor` per state that has one):
//  - triggers lower it whenever a row enters the state below it (set by an
//    update, or inserted with a chosen id), whoever changes the table;
//  - new rows take ids above every earlier one (AUTOINCREMENT), so our own
//    batch insert and row-cap purge, which run with triggers suspended,
//    never need to lower it;
//  - AdvanceFloor raises it to the first row of the state; it is written in
//    the caller's transaction, so a rollback takes it back with the rows.
// Every function here expects the store's mutex to be held.
#pragma once

#include <cstdint>
#include <string>

struct sqlite3;

namespace event_scan_floor {

// The floor's triggers, which suspending the connection's triggers may
// leave aside as the store's own.
std::string QuotedTriggerNames();

// The states with a floor: kEventPending and kEventLocalOnly.
// Creates the floor's table, their rows (at 0, which every store satisfies)
// and its triggers where missing.
int EnsureSchema(sqlite3* db);

// The floor of `state` as stored (0 when it has none).
int Floor(sqlite3* db, int state, int64_t& floor);

// Raises the floor of `state` to its first row at or above it, or past the
// last row when none is left, and returns it.
int AdvanceFloor(sqlite3* db, int state, int64_t& floor);

}  // namespace event_scan_floor
