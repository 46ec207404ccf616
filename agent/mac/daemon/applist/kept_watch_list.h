// The watched-process list kept across the daemon's own restarts.
//
// A watched process can outlive the AI tool it came from (a dev server, a
// nohup or setsid job the system adopted), and the reseed at start only
// walks down from tools that still run. So the daemon keeps its list in a
// file beside its other state and, at its next start, keeps the entries
// that are still the same live process. What tells an entry's process apart
// from a later one of the same pid: its task cookie (the low bits of its
// start time), the boot it was written in, and a digest of its executable.
// A file that is not the daemon's own proves nothing and is not read; a cut
// one gives back its whole entries; an entry proves only itself.
//
// Between two writes of the list, each process that becomes watched is
// appended to a journal beside it as a line of its own, so that one whose
// parent leaves its tool's tree while the daemon is down is not lost to a
// kill before the next write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "daemon/applist/live_processes.h"
#include "daemon/applist/watch_app_list.h"
#include "shared/fs/kept_file.h"
#include "shared/protocol/network_state_limits.h"

namespace vantorell::applist {

class InitAppList;

// A process by its pid and task cookie.
struct KeptProcessKey {
  uint32_t pid = 0;
  uint32_t cookie = 0;
  bool operator==(const KeptProcessKey&) const = default;
};
// One such key at its widest, with its brackets and comma.
inline constexpr size_t kKeptProcessKeyBytes = 24;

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
                  kMaxKeptWatchEntries * (kKeptEntryMinimalBytes + 1 + kKeptProcessKeyBytes) <=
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
  // The processes that ran unwatched at a start of `boot_id` whose kept
  // list was lost, as an older daemon noted them (this one holds them as
  // watched instead, HeldFromALostList), and carried while they still run
  // unwatched: any of them may be one an AI tool left. Said until none runs
  // unwatched, or the machine restarts. At most kMaxKeptWatchEntries.
  std::vector<KeptProcessKey> unwatched_from_before;
  // The journal's opening line at a device's first start: no list was on
  // disk before it, and none is until the start's first write.
  bool no_list_before = false;
};

struct KeptWatchListText {
  std::string text;
  size_t written = 0;       // entries in the text
  size_t left_out = 0;      // entries past kMaxKeptWatchEntries or tools past kMaxKeptWatchRoots
  size_t without_detail = 0;  // entries written in their minimal form
};

// The list as the file holds it, at most kMaxKeptWatchListBytes, with the
// processes that run unwatched since a lost list (the first
// kMaxKeptWatchEntries of them).
KeptWatchListText SerializeKeptWatchList(const WatchAppListSnapshot& snapshot, const std::string& boot_id,
                                         const std::vector<KeptProcessKey>& unwatched_from_before = {});

struct KeptWatchListParse {
  // kWhole: every entry read; kPart: the text is cut or holds ill-formed
  // entries (or more than the bound), and `list` holds the whole entries
  // that read; kNot: not a list of this daemon (`list` empty).
  fs::KeptTextVerdict verdict = fs::KeptTextVerdict::kNot;
  std::string error;   // why it is not whole
  size_t skipped = 0;  // ill-formed entries left out
  KeptWatchList list;
  // `stopping` said yes partway: nothing is decided of the text (verdict
  // kNot, `list` holds what was read by then).
  bool stopped = false;
  bool whole() const { return verdict == fs::KeptTextVerdict::kWhole; }
};
// `stopping` (may be empty) is asked every kStopCheckSpacing entries.
KeptWatchListParse ParseKeptWatchList(const std::string& text, const std::function<bool()>& stopping = {});
inline constexpr size_t kStopCheckSpacing = 2048;

// The journal: one line per process that became watched, each a list of
// one entry in its minimal form, ended by a newline. Empty when the entry
// cannot be kept (its tool's name past kKeptTextBytes).
std::string KeptWatchJournalLine(const WatchAppEntry& entry, const std::string& boot_id);
// The line a journal opens with once emptied: a list of no entry. A
// journal is never left empty, so that damage to it always shows. The one
// a device's first start opens with says `no_list_before`: while it is the
// journal's first line and no line follows it, no list written from this
// journal held a process.
std::string KeptWatchJournalOpening(const std::string& boot_id, bool no_list_before = false);
// Every line a list of this daemon: kWhole; some (a last line cut by a
// kill, say): kPart with the lines that read; none: kNot.
struct KeptWatchJournalParse {
  fs::KeptTextVerdict verdict = fs::KeptTextVerdict::kNot;
  std::string error;
  std::vector<KeptWatchList> lists;
};
KeptWatchJournalParse ParseKeptWatchJournal(const std::string& text);
inline constexpr size_t kMaxKeptWatchJournalBytes = kMaxKeptWatchListBytes;

struct LiveKeptEntries {
  std::vector<WatchAppEntry> entries;  // process_path from the live table
  size_t gone = 0;       // no live process is the one written down
  size_t unlisted = 0;   // their tool is no longer a known, unblocked AI tool
  // Kept though their tool is not on the list in force, since that list is
  // not the user's (ToolList::kNotKnown).
  size_t tool_not_known = 0;
  bool stopped = false;  // cut short by a stop
};
// Whether the tool list an entry is checked against is the user's. While
// the user's policy does not read and something stands in that does not
// carry their tools (the starter's deny rules, the lockdown), which of their
// tools are still listed is not known: no entry goes for its tool then.
enum class ToolList { kKnown, kNotKnown };
// The kept entries that are still the same live process of `table`:
// the same pid and task cookie in the same boot (a sentinel: the same pid
// and executable in the same boot); when the boot cannot be told, the
// executable must match too.
// A tool counts as listed the way InitAppList::Match finds it: by its name
// in any letter case, the first enabled one of that name deciding.
LiveKeptEntries KeepLiveEntries(const KeptWatchList& kept, const std::string& boot_id_now,
                                const std::vector<ProcEntry>& table, const InitAppList& tools, ToolList list,
                                const std::function<bool()>& stopping = {});
// The same over several lists (the file, its previous copy, the journal's
// lines): a process held by more than one is kept once, as the first list
// holding it has it. `held` counts the distinct processes the lists hold.
// With `stopping` (may be empty) saying yes partway, what was matched by
// then (and `stopped` set).
LiveKeptEntries KeepLiveEntries(const std::vector<KeptWatchList>& kept, const std::string& boot_id_now,
                                const std::vector<ProcEntry>& table, const InitAppList& tools, ToolList list,
                                size_t* held = nullptr, const std::function<bool()>& stopping = {});

// How the list and its journal are kept: the list with its previous copy
// (an older list is safe to read: every entry is checked against the live
// process table); the journal, which may be empty, without.
fs::KeptFileOptions KeptWatchListFileOptions();
fs::KeptFileOptions KeptWatchJournalFileOptions();

}  // namespace vantorell::applist
