// Counts of the event table kept inside the database by triggers, so the
// row cap and the status reply read them without scanning rows:
//  - event_tally: one row with the number of events and of priority events
//    (the rows the row cap keeps longest);
//  - event_minute_count: events per (action, first 16 characters of the
//    timestamp, i.e. its minute).
// Triggers keep them exact whoever changes the table (our writer, a purge,
// an outside sqlite3), and an older daemon opening the file keeps them
// firing. Every function here expects the store's mutex to be held.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3;

namespace event_counts {

// The priority-row predicate over the columns of `row` ("" for the table
// itself, "NEW." / "OLD." inside a trigger).
std::string PriorityPredicate(std::string_view row = "");

// Creates the count tables and their triggers when any of them is missing,
// filling the counts from the rows already stored, all in one transaction.
int EnsureSchema(sqlite3* db);

// Rows in the event table and, of them, priority rows.
int ReadTally(sqlite3* db, int64_t& total, int64_t& priority);

// Rows with `action` and a timestamp at or after `since` (text order, as
// "timestamp >= ?" compares): the whole minutes after since's minute from
// the per-minute counts, plus one index range count inside since's minute.
int CountActionSince(sqlite3* db, const std::string& action, const std::string& since, int64_t& count);

}  // namespace event_counts
