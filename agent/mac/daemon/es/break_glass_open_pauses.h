// The break-glass pauses whose end is not recorded yet, kept where the next
// start finds them ("break_glass_open.json" beside the event database,
// through fs::KeptFile): a pause is kept before it starts, marked once the
// record of its start is stored, and forgotten once the record of its end
// is. A pause that ends while its record cannot be stored (a full disk), or
// that the daemon's stop ends, still gets its end recorded: by a later try,
// at the next start at the latest. A stop between two of these steps is
// told apart by the records the store holds: no end is recorded for a pause
// whose start is not stored, nor a second one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "daemon/es/break_glass_controller.h"
#include "shared/fs/kept_file.h"

namespace vantorell {

struct KeptPause {
  BreakGlassSnapshot pause;
  // The record of its start is stored; otherwise it may or may not be (a
  // stop came between the two), and the store is asked.
  bool start_stored = false;
  // Set once the pause ended while the daemon ran and the record of its
  // end waits: the record's name ("break_glass_disabled" or
  // "break_glass_expired"), what ended it and when (0: not said). Empty:
  // it was running when the run that kept it stopped.
  std::string ended;
  std::string ended_because;
  int64_t ended_at_unix = 0;
};

class BreakGlassOpenPauses {
 public:
  // "<folder of db_path>/break_glass_open.json".
  static std::string PathForDatabase(const std::string& db_path);

  explicit BreakGlassOpenPauses(std::string path);

  // The pauses an earlier run left open. A file that does not read is set
  // aside (never written over) and said at warning level; nothing is known
  // from it then, and `unread()` says so.
  std::vector<KeptPause> Load();
  // The last Load met a file that did not read (whatever stood at the name:
  // damaged, a folder, a link): the pauses it held are not known.
  bool unread() const { return unread_; }
  // Keeps exactly `pauses` (none: the file goes). False, said at warning
  // level, when they cannot be kept.
  bool Keep(const std::vector<KeptPause>& pauses);

 private:
  fs::KeptFile file_;
  // A file that did not read could not be set aside: it stays as it is.
  bool leave_alone_ = false;
  bool unread_ = false;
};

}  // namespace vantorell
