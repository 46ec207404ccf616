// The journal beside the kept watched-process list: each process that
// becomes watched is appended as a line of its own (no fsync: it is to
// outlive a kill, not a power cut) before the call that watched it
// returns, so a kill between two writes of the list loses none (a process
// whose parent leaves its tool's tree while the daemon is down is found at
// the next start only on disk). A line is dropped once the last two whole
// writes of the list both hold its process, so a list damaged after its
// write, read through its previous copy, loses none either.
//
// The journal keeps room allocated past its end, so processes watched while
// the disk is full are still written down (the list itself, written whole,
// cannot be then); the room is taken again after each fold.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "daemon/applist/kept_watch_list.h"
#include "shared/fs/kept_file.h"

namespace vantorell::applist {

// Room for about a thousand lines.
inline constexpr size_t kKeptWatchJournalRoomBytes = 256u << 10;

class KeptWatchJournal {
 public:
  explicit KeptWatchJournal(std::string path);
  ~KeptWatchJournal();
  KeptWatchJournal(const KeptWatchJournal&) = delete;
  KeptWatchJournal& operator=(const KeptWatchJournal&) = delete;

  const std::string& path() const { return file_.path(); }

  // Reads what an earlier run appended (set aside when it does not read
  // whole). A journal that did not read and could not be set aside is
  // left as it is: nothing is appended to it or folded out of it.
  fs::KeptFileRead Read(std::vector<KeptWatchList>& lists);

  // From here on, Append writes lines stamped with `boot_id`. `first_start`:
  // no list was ever on disk here; a journal made now opens with a line
  // that says so (KeptWatchJournalOpening), and one that holds such a line
  // alone keeps it.
  void Open(const std::string& boot_id, bool first_start = false);
  // Ends appending (a later Append does nothing).
  void Close();

  // One line for `entry`. False when nothing was written: closed (`error`
  // untouched), blocked, past kMaxKeptWatchJournalBytes, or the write
  // failed (`error` in words).
  bool Append(const WatchAppEntry& entry, std::string* error = nullptr);

  // Runs `take` (the snapshot the next write of the list is made from)
  // with no line appended meanwhile, and returns the mark of what the
  // journal holds at that moment.
  template <typename Take>
  size_t Mark(Take&& take) {
    std::lock_guard<std::mutex> lock(mutex_);
    take();
    return size_;
  }
  // After a write of the list taken at `mark`: drops the lines the write
  // before it held too (those before that write's mark; the file is emptied
  // when nothing followed). False with `error` when the lines after could
  // not be kept on their own; the journal is then left whole.
  bool Fold(size_t mark, std::string* error = nullptr);

  // After a write of the list that held a process: a first start's opening
  // line standing alone is replaced by the ordinary one (a process that
  // became watched without an Append, a reseed's, must not leave the
  // journal saying no list held one).
  void ListHeldAProcess();

  // Bytes the journal holds now (for tests and the bench).
  size_t size() const;

 private:
  bool OpenFileLocked(std::string* error);
  void CloseFileLocked();
  // Allocates room past the journal's end (kKeptWatchJournalRoomBytes, or
  // less when the disk has less) for appends on a full disk.
  void KeepRoomLocked();
  // An emptied journal gets its opening line.
  void OpenEmptyLocked(bool first_start = false);

  fs::KeptFile file_;
  mutable std::mutex mutex_;
  std::string boot_id_;
  bool open_ = false;
  bool blocked_ = false;  // a journal that did not read is still at the path
  int fd_ = -1;
  size_t size_ = 0;  // bytes at the path (the lines appended since the last fold)
  size_t held_by_last_ = 0;  // the mark of the last write of the list, at the path's offsets
  size_t room_end_ = 0;      // the end of the room allocated at the path
  size_t opening_ = 0;       // the opening line's size while the journal begins with it
  bool first_opening_ = false;  // that line is a first start's
};

}  // namespace vantorell::applist
