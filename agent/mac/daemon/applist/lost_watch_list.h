// What a start takes for watched when the kept watched-process list was
// lost: the list, its previous copy and its journal gone (or none of them
// read) on a device that shows an earlier run. Any process that ran before
// the start may then be one an AI tool left behind, so each that could be is
// watched until it exits: the strictest reading that still leaves the
// programs started after the daemon, and the system's own services, as they
// are.
#pragma once

#include <cstdint>
#include <vector>

#include "daemon/applist/root_guard.h"
#include "daemon/applist/live_processes.h"
#include "daemon/applist/watch_app_list.h"

namespace vantorell::applist {

// The tool name the held processes are watched under. Not a name a tool can
// take: no agent name holds a '/'.
inline constexpr char kLostListRoot[] = "watched list lost/held";

// Of `table` (the live processes at this start), those held: every process
// with an executable that is not in `watched` (what the reseed and the kept
// entries watch anyway), not `own_pid` nor one of its ancestors, not pid 1,
// and, with `guard.require_console_uid`, of the console user; and that
// descends from no service of the system: a process whose parent is pid 1
// (or none) that is root's or (with a console user) another user's is known
// clean, with everything beneath it. A platform binary is held like any
// other: a tool's orphan is often a shell, git or ssh.
// Each entry has the table's task cookie, is its own root and carries
// kLostListRoot; `added_wall_ns` is `now_ns`.
std::vector<WatchAppEntry> HeldFromALostList(const std::vector<ProcEntry>& table, const WatchAppMap& watched,
                                             const RootGuardConfig& guard, uint32_t own_pid, uint64_t now_ns);

// Whether the list holds a process held from a lost list.
bool HoldsProcessesFromALostList(const WatchAppListSnapshot& snapshot);

}  // namespace vantorell::applist
