// The event database's write-ahead log checked before SQLite opens it.
// SQLite drops a log whose header does not validate, and stops reading at
// the first frame that does not, writing over the rest: committed events
// behind such a frame would be lost with nothing said. A log that does not
// validate is damage: the store is set aside whole, its log with it.
#pragma once

#include <string>

namespace store_files {

// True when the log at `wal_path` is absent or empty, or its header
// validates and no frame that does not validate stands before a commit of
// the same log (a frame cut short by a stop while it was written ends the
// log, and is no damage). False with `why` in words otherwise.
bool WalValidates(const std::string& wal_path, std::string& why);

}  // namespace store_files
