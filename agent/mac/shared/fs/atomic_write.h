// Replaces a file all at once: the contents go to a temporary file in the
// same folder, which is then renamed over the target, so a reader sees the
// old file or the new one and never a part. The temporary file is always
// created fresh (O_EXCL, never through a link), under a name of its own, so
// nothing planted beside the target (a FIFO, a link, a leftover) can hold
// or redirect the write. Whatever is at the target's name itself is
// replaced by the rename, never opened or followed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>

namespace vantorell::fs {

// A temporary file of an earlier write (named after the target, ".tmp." and
// 16 hex characters) that has not changed for this long was left by a write
// that never finished; the next write of the same target removes it.
inline constexpr std::chrono::seconds kStaleTempAge{10 * 60};

struct AtomicWriteOptions {
  mode_t mode = 0600;
  // Sets `mode` on the temporary file whatever the umask; otherwise the
  // umask applies.
  bool exact_mode = true;
  // The temporary file's name inside the target's folder, for callers that
  // make names of their own; an entry already there makes the write fail.
  // Empty: the target's name, ".tmp." and random characters; the write then
  // also removes stale temporary files of that form (see kStaleTempAge):
  // regular files of this process's user, never through a link.
  std::string temp_name;
  // Writers that once named their temporary files themselves, as this
  // prefix followed by "<digits>.<digits>" (a process id and a counter):
  // stale files of that form are removed by the same rules as the write's
  // own leftovers, so a crash of an earlier version leaves nothing for ever.
  // Only with the write's own names (an empty `temp_name`).
  std::string former_temp_prefix;
  // Another writer of the same target that makes its temporary files with
  // mkstemp(3), as this prefix followed by six letters or digits: its
  // leftovers go by the same rules. Only with the write's own names.
  std::string mkstemp_temp_prefix;
  // fsync of the file before the rename, and of the folder after it.
  bool sync_file = true;
  bool sync_folder = true;
  // A failed fsync or close of the temporary file still goes on to the
  // rename (the new contents are then only as safe as the page cache).
  bool tolerate_flush_failure = false;
};

// The step an atomic write failed at, with its errno.
struct AtomicWriteFailure {
  enum class Step { open_folder, create_temp, set_mode, write, flush, rename };
  Step step = Step::open_folder;
  int error = 0;
};

// Writes `contents` to `path`. True when the path now holds exactly
// `contents`. On failure the target is untouched, a temporary file this call
// created is removed, `failure` (when given) says where it stopped, and errno
// holds the cause.
bool AtomicWrite(const std::string& path, std::string_view contents, const AtomicWriteOptions& options = {},
                 AtomicWriteFailure* failure = nullptr);

// For the one process that writes `folder`, before it writes anything
// there: removes every temporary file of a write a kill cut short ("<name>",
// ".tmp." and 16 hex characters, the names AtomicWrite makes), whatever its
// age, so a kill leaves nothing that adds up from one run to the next. Only
// regular files of this process's user are removed, never through a link;
// nothing below `folder` is looked at. Returns how many went.
size_t RemoveCutWriteTemporaries(const std::string& folder);

// The name an atomic write of a file named `name` gives its temporary file:
// "<name>.tmp." and 16 random hex characters. What such a name is left
// holding goes with the next write of that file, as its own leftovers do.
bool TempNameFor(const std::string& name, std::string& out);

}  // namespace vantorell::fs
