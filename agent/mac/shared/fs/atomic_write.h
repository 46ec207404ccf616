// Replaces a file all at once: the contents go to a temporary file in the
// same folder, which is then renamed over the target, so a reader sees the
// old file or the new one and never a part. Neither the temporary file nor
// the folder is reached through a symbolic link at the last step: a link
// planted at the temporary name makes the write fail.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace vantorell::fs {

struct AtomicWriteOptions {
  mode_t mode = 0600;
  // Sets `mode` on the temporary file whatever the umask or a leftover
  // temporary file of the same name; otherwise the umask applies.
  bool exact_mode = true;
  // Refuses a temporary file that already exists rather than truncating it.
  bool exclusive = false;
  // The temporary file's name inside the target's folder; empty: the
  // target's name plus ".tmp".
  std::string temp_name;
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

}  // namespace vantorell::fs
