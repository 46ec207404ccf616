// A replacement of a file in two steps, for a file that must change only
// together with another: Stage writes the new contents to a temporary file
// beside it (flushed to disk, the name an atomic write of the file would
// use), Commit renames that over the file. Until Commit the file is as it
// was; a staged write never committed removes its temporary file when it
// goes. What a full disk refuses is refused at Stage, before anything
// changed; a rename takes no room.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace vantorell::fs {

class StagedWrite {
 public:
  StagedWrite() = default;
  ~StagedWrite() { Discard(); }
  StagedWrite(const StagedWrite&) = delete;
  StagedWrite& operator=(const StagedWrite&) = delete;

  // Writes `contents` for `path`, mode `mode` whatever the umask, never
  // through a link. False with errno (the temporary file gone).
  bool Stage(const std::string& path, std::string_view contents, mode_t mode = 0600);
  // Puts what was staged in place and flushes the folder. True as well when
  // nothing was staged. False with errno (the temporary file gone).
  bool Commit();
  // Drops what was staged, leaving the file as it is.
  void Discard();
  bool staged() const { return !temp_.empty(); }

 private:
  std::string path_;
  std::string temp_;
};

}  // namespace vantorell::fs
