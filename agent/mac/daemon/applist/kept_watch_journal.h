// The journal beside the kept watched-process list: each process that
// becomes watched is appended as a line of its own (no fsync: it is to
// outlive a kill, not a power cut) before the call that watched it
// returns, so a kill between two writes of the list loses none (a process
// whose parent leaves its tool's tree while the daemon is down is found at
// the next start only on disk). Each whole write of the list folds the
// journal: the lines it holds are dropped.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "daemon/applist/kept_watch_list.h"
#include "shared/fs/kept_file.h"

namespace vantorell::applist {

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

  // From here on, Append writes lines stamped with `boot_id`.
  void Open(const std::string& boot_id);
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
  // After a write of the list taken at `mark`: drops the lines before it
  // (the file goes when nothing followed). False with `error` when the
  // lines after the mark could not be kept on their own; the journal is
  // then left whole.
  bool Fold(size_t mark, std::string* error = nullptr);

  // Bytes the journal holds now (for tests and the bench).
  size_t size() const;

 private:
  bool OpenFileLocked(std::string* error);
  void CloseFileLocked();

  fs::KeptFile file_;
  mutable std::mutex mutex_;
  std::string boot_id_;
  bool open_ = false;
  bool blocked_ = false;  // a journal that did not read is still at the path
  int fd_ = -1;
  size_t size_ = 0;  // bytes at the path (the lines appended since the last fold)
};

}  // namespace vantorell::applist
