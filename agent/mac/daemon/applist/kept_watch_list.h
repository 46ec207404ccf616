// The watched-process list kept across the daemon's own restarts.
//
// A watched process can outlive the AI tool it came from (a dev server, a
// nohup or setsid job the system adopted), and the reseed at start only
// walks down from tools that still run. So the daemon keeps its list in a
// file beside its other state and, at its next start, keeps the entries
// that are still the same live process. What tells an entry's process apart
// from a later one of the same pid: its task cookie (the low bits of its
// start time), the boot it was written in, and a digest of its executable.
// A file that is not whole and the daemon's own proves nothing and is not
// read; an entry proves only itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "daemon/applist/live_processes.h"
#include "daemon/applist/watch_app_list.h"
#include "shared/protocol/network_state_limits.h"

namespace vantorell::applist {

class InitAppList;

// One entry per process the system can run at once, as in the compiled
// network state.
inline constexpr size_t kMaxKeptWatchEntries = orvane::protocol::kMaxWatchedProcesses;
// Distinct tools the kept processes descend from, each named once.
inline constexpr size_t kMaxKeptWatchRoots = orvane::protocol::kMaxWatchRoots;
// An entry without its names and arguments: the numbers, its tool's index
// and the executable's digest, written at their widest.
inline constexpr size_t kKeptEntryMinimalBytes = 256;
// A tool name written at its widest (every byte escaped), with its quotes
// and comma.
inline constexpr size_t kKeptRootBytes = 6 * 256 + 3;
inline constexpr size_t kKeptEnvelopeBytes = 1024;
// The file. Every entry always fits in its minimal form; names, chains and
// arguments (kept for the events, not for the enforcement) are written
// while they fit too.
inline constexpr size_t kMaxKeptWatchListBytes = 32u << 20;
static_assert(kKeptEnvelopeBytes + kMaxKeptWatchRoots * kKeptRootBytes +
                  kMaxKeptWatchEntries * (kKeptEntryMinimalBytes + 1) <=
              kMaxKeptWatchListBytes);
// Each name or argument text is cut to this, each chain to its first
// (the tool) and its last items.
inline constexpr size_t kKeptTextBytes = 256;
inline constexpr size_t kKeptChainItems = 8;

struct KeptWatchEntry {
  WatchAppEntry entry;  // process_path empty: the digest stands for it
  std::string path_sha256;
  bool has_detail = false;  // names, chains and arguments were written
};

struct KeptWatchList {
  std::string boot_id;
  std::vector<KeptWatchEntry> entries;
};

struct KeptWatchListText {
  std::string text;
  size_t written = 0;       // entries in the text
  size_t left_out = 0;      // entries past kMaxKeptWatchEntries or tools past kMaxKeptWatchRoots
  size_t without_detail = 0;  // entries written in their minimal form
};

// The list as the file holds it, at most kMaxKeptWatchListBytes.
KeptWatchListText SerializeKeptWatchList(const WatchAppListSnapshot& snapshot, const std::string& boot_id);

struct KeptWatchListParse {
  bool ok = false;
  std::string error;   // why the file proves nothing (ok false)
  size_t skipped = 0;  // ill-formed entries left out
  KeptWatchList list;
};
KeptWatchListParse ParseKeptWatchList(const std::string& text);

struct LiveKeptEntries {
  std::vector<WatchAppEntry> entries;  // process_path from the live table
  size_t gone = 0;       // no live process is the one written down
  size_t unlisted = 0;   // their tool is no longer a known, unblocked AI tool
};
// The kept entries that are still the same live process of `table`:
// the same pid and task cookie in the same boot (a sentinel: the same pid
// and executable in the same boot); when the boot cannot be told, the
// executable must match too.
LiveKeptEntries KeepLiveEntries(const KeptWatchList& kept, const std::string& boot_id_now,
                                const std::vector<ProcEntry>& table, const InitAppList& tools);

// The file's text, read only from a regular file of this process's user
// that no one else may write, reached without a link, at most
// kMaxKeptWatchListBytes. False with `error` otherwise; `missing` when
// there is no file at all.
bool ReadKeptWatchListFile(const std::string& path, std::string& text, std::string& error, bool& missing);
// Atomic, mode 0600, never through a link.
bool WriteKeptWatchListFile(const std::string& path, const std::string& text, std::string& error);

}  // namespace vantorell::applist
