#include "daemon/applist/kept_watch_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "shared/fs/append_line.h"

namespace vantorell::applist {

KeptWatchJournal::KeptWatchJournal(std::string path) : file_(std::move(path), KeptWatchJournalFileOptions()) {}

KeptWatchJournal::~KeptWatchJournal() { Close(); }

fs::KeptFileRead KeptWatchJournal::Read(std::vector<KeptWatchList>& lists) {
  KeptWatchJournalParse parsed;
  fs::KeptFileRead read = file_.Read([&parsed](const std::string& text, std::string& why) {
    parsed = ParseKeptWatchJournal(text);
    why = parsed.error;
    return parsed.verdict;
  });
  if (read.source == fs::KeptFileRead::Source::kFile) {
    for (KeptWatchList& list : parsed.lists) lists.push_back(std::move(list));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  blocked_ = !read.set_aside_error.empty();
  return read;
}

void KeptWatchJournal::Open(const std::string& boot_id, bool first_start) {
  std::lock_guard<std::mutex> lock(mutex_);
  boot_id_ = boot_id;
  open_ = true;
  // Lines an earlier run left (read at the start) are folded by the first
  // write of the list.
  struct stat st {};
  size_ = ::lstat(path().c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) : 0;
  held_by_last_ = 0;
  room_end_ = 0;
  opening_ = 0;
  if (blocked_) return;
  // A journal a first start left with its opening line alone keeps that
  // line until a process is watched: no list here held one yet.
  if (first_start) opening_ = size_;
  first_opening_ = first_start;
  KeepRoomLocked();
  OpenEmptyLocked(first_start);
}

void KeptWatchJournal::OpenEmptyLocked(bool first_start) {
  first_opening_ = first_start;
  if (size_ != 0 || fd_ < 0) return;
  const std::string opening = KeptWatchJournalOpening(boot_id_, first_start);
  if (fs::AppendLine(fd_, opening)) size_ = opening_ = opening.size();
}

void KeptWatchJournal::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  open_ = false;
  CloseFileLocked();
}

bool KeptWatchJournal::OpenFileLocked(std::string* error) {
  fd_ = ::open(path().c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
    if (error) *error = "not a regular file of this user that only it may write";
    CloseFileLocked();
    return false;
  }
  size_ = static_cast<size_t>(st.st_size);
  return true;
}

void KeptWatchJournal::CloseFileLocked() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  room_end_ = 0;
}

void KeptWatchJournal::KeepRoomLocked() {
  if (fd_ < 0 && !OpenFileLocked(nullptr)) return;
  // Halved while the disk has less; none at all leaves appends to take
  // what space there is.
  for (size_t room = kKeptWatchJournalRoomBytes; room >= kKeptWatchJournalRoomBytes / 16; room /= 2) {
    if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size_ + room)) == 0) {
      room_end_ = size_ + room;
      return;
    }
    if (errno != ENOSPC && errno != EDQUOT) return;
  }
}

bool KeptWatchJournal::Append(const WatchAppEntry& entry, std::string* error) {
  // The boot is set by Open, before anything appends.
  const std::string line = KeptWatchJournalLine(entry, boot_id_);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_) return false;  // a stop: nothing to say
  if (blocked_) {
    if (error) *error = "a journal that does not read is at its name and could not be set aside";
    return false;
  }
  if (line.empty()) {
    if (error) *error = "its tool's name is past the kept bound";
    return false;
  }
  if (size_ + line.size() > kMaxKeptWatchJournalBytes) {
    if (error) *error = "the journal is full until the list is written";
    return false;
  }
  if (fd_ < 0 && !OpenFileLocked(error)) return false;
  if (!fs::AppendLine(fd_, line)) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  // Appending leaves the offset at the file's end.
  const off_t end = ::lseek(fd_, 0, SEEK_CUR);
  size_ = end >= 0 ? static_cast<size_t>(end) : size_ + line.size();
  // Half the room used: taken again while the disk has space.
  if (size_ + kKeptWatchJournalRoomBytes / 2 > room_end_) KeepRoomLocked();
  return true;
}

bool KeptWatchJournal::Fold(size_t written_mark, std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (blocked_) return true;
  // What the write before this one held, this one holds too.
  const size_t mark = std::min(held_by_last_, written_mark);
  held_by_last_ = written_mark;
  if (mark == 0) return true;
  if (mark >= size_) {
    if (opening_ != 0 && size_ == opening_) return true;  // nothing past its opening
    // Emptied in place, so that the file and its room stay.
    if ((fd_ >= 0 || OpenFileLocked(error)) && ::ftruncate(fd_, 0) == 0) {
      size_ = 0;
      held_by_last_ = 0;
      room_end_ = 0;
      KeepRoomLocked();
      OpenEmptyLocked();
      return true;
    }
    if (error && fd_ >= 0) *error = std::strerror(errno);
    return false;
  }
  // Lines appended after the mark: kept on their own, written whole.
  std::string tail(size_ - mark, '\0');
  const int fd = fd_ >= 0 ? fd_ : ::open(path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  ssize_t n = fd < 0 ? -1 : ::pread(fd, tail.data(), tail.size(), static_cast<off_t>(mark));
  if (fd >= 0 && fd != fd_) ::close(fd);
  if (n != static_cast<ssize_t>(tail.size())) {
    if (error) *error = n < 0 ? std::strerror(errno) : "the journal is shorter than written";
    return false;
  }
  if (!file_.Write(tail, error)) return false;
  CloseFileLocked();
  size_ = tail.size();
  opening_ = 0;
  first_opening_ = false;
  held_by_last_ = written_mark - mark;
  KeepRoomLocked();
  return true;
}

void KeptWatchJournal::ListHeldAProcess() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!first_opening_ || blocked_) return;
  // Lines after it are processes: the journal does not say no list held one.
  if (opening_ == 0 || size_ != opening_) {
    first_opening_ = false;
    return;
  }
  if ((fd_ < 0 && !OpenFileLocked(nullptr)) || ::ftruncate(fd_, 0) != 0) return;  // tried again at the next write
  const bool held_all = held_by_last_ >= size_;
  size_ = 0;
  opening_ = 0;
  room_end_ = 0;
  KeepRoomLocked();
  OpenEmptyLocked(false);
  held_by_last_ = held_all ? size_ : 0;
}

size_t KeptWatchJournal::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return size_;
}

}  // namespace vantorell::applist
