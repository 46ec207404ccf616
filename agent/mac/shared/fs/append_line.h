// Appends one whole line to a file that is only ever appended to (a log, a
// ledger), so that a write that fails part way (a full disk, a file-size
// limit) never leaves half a line for the next entry to be glued to.
#pragma once

#include <string_view>

namespace vantorell::fs {

// Appends `line` (its line feed included) to the file open on `fd`, which
// was opened O_RDWR | O_APPEND. A write that fails part way is cut back, so
// the file keeps the length it had. A file that already ends in an
// unfinished line (a writer that stopped mid-line and could not cut it
// back, or a crash) gets a line feed first, so the new line stands on its
// own. True when the whole line is in the file; false with errno set.
bool AppendLine(int fd, std::string_view line);

}  // namespace vantorell::fs
