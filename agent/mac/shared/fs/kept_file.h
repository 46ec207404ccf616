// The one way the daemon keeps a file of its own across its restarts (the
// watched processes, the host addresses, the rule library's state, the
// organisation's policy, ...):
//  - written whole: a temporary file renamed over the old one;
//  - where losing the file would lift a deny, the copy it replaces is kept
//    as "<path>.previous" and read when the file itself does not;
//  - a file that does not read (damaged, empty when that is not allowed,
//    cut, not this process's own, writable by others, a link, a folder, too
//    large) is set aside under its own name ("<path>.unreadable-<time>") and
//    never written over; a file that cannot be set aside is never written
//    over either: writes are refused until it is gone;
//  - a small file that must still be written on a full disk may be
//    rewritten in place when no space is left for a whole new copy;
//  - what happened is handed back so the caller can log it at warning level
//    and say it in `status`; every name set aside and still there is listed
//    by KeptFilesSetAsideIn().
// What the text means is the caller's: its parser says whether a text reads
// whole, in part (some of it usable, as the whole entries of a cut list) or
// not at all.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorell::fs {

enum class KeptTextVerdict { kWhole, kPart, kNot };

// The caller's parser: what it makes of a text, with `why` in words when
// it is not whole.
using KeptTextParser = std::function<KeptTextVerdict(const std::string& text, std::string& why)>;

struct KeptFileOptions {
  size_t max_bytes = 0;
  // Keep the copy each write replaces as "<path>.previous", and read it when
  // the file does not read (or is missing).
  bool keep_previous = false;
  // An empty file is a file that does not read (most kept files are never
  // written empty).
  bool empty_is_damage = true;
  mode_t mode = 0600;
  // Off: a file that does not read stays at its name (writes refused) until
  // the caller sets it aside with SetAsideUnread, for a store that keeps
  // refusing to build on it across restarts until someone chooses afresh.
  bool set_aside_on_read = true;
  // A file read in part stays at its name (a copy kept under a name of its
  // own, once) and is read again at the next start, for a file nothing
  // writes again until something new comes: set aside, what of it did read
  // would be lost at the second start. A write replaces it; the previous
  // copy then stays the last file that read whole.
  bool keep_part_read_in_place = false;
  // A write refused for want of space rewrites the file in place instead,
  // taking no new space, when this process read it whole or wrote it and
  // the new text fits in it: the text, then blanks up to the file's size
  // (for texts whose parser skips trailing blanks, such as JSON). Should the
  // system stop during that write the file may read as neither: for small
  // files whose loss is said, not for lists.
  bool in_place_when_full = false;
};

struct KeptFileRead {
  enum class Source { kNone, kFile, kPrevious };
  // Where `text` comes from; kNone: nothing read (`missing` tells whether
  // there was anything to read).
  Source source = Source::kNone;
  // The parser's verdict on `text`.
  KeptTextVerdict verdict = KeptTextVerdict::kNot;
  std::string text;
  // With a file read in part (kPart) and a previous copy that reads too: the
  // copy's text, for callers that can join both (`text` is the file's).
  std::string previous_text;
  // Nothing at the path and no previous copy either.
  bool missing = false;
  // Nothing at the path (a previous copy may have stood in).
  bool file_missing = false;
  // Why the file at the path did not read whole; empty when it did or was
  // missing.
  std::string error;
  // Why the previous copy did not read, when it was tried and did not.
  std::string previous_error;
  // Names (full paths) of what was set aside by this read: the file, the
  // previous copy, or both.
  std::vector<std::string> set_aside;
  // Why a file that did not read could not be set aside (it then stays
  // where it is, and writes are refused so it is never written over).
  std::string set_aside_error;
  // With set_aside_on_read off: the file that did not read is left where
  // it is, writes refused until SetAsideUnread. With keep_part_read_in_place:
  // the file read in part stays where it is, a copy of it in `set_aside`.
  bool left_in_place = false;

  // The file read whole, or nothing was there: nothing to say.
  bool clean() const {
    return error.empty() && previous_error.empty() && set_aside_error.empty() &&
           !(file_missing && source == Source::kPrevious);
  }
  // One sentence for the log: what did not read, why, where it is kept and
  // what stands in.
  std::string Describe(const std::string& path) const;
};

class KeptFile {
 public:
  KeptFile(std::string path, KeptFileOptions options);

  const std::string& path() const { return path_; }
  std::string previous_path() const { return path_ + ".previous"; }

  // Reads the file (or its previous copy) through `parse`. A file or copy
  // that does not read whole is set aside; one read in part is set aside
  // too, its text still handed back.
  KeptFileRead Read(const KeptTextParser& parse);

  // Writes `text` whole. With keep_previous, the file it replaces becomes
  // the previous copy, when this process read it whole or wrote it. Refused
  // while a file that did not read could not be set aside. False with
  // `error` in words on failure; the file is then as it was. See
  // in_place_when_full for a full disk.
  bool Write(std::string_view text, std::string* error = nullptr);

  // Sets aside the file that did not read at the last Read, as a second
  // link (it stays at its name until a write replaces it, so a stop before
  // that leaves it as it was; a folder is moved), and lets writes replace
  // it. True when nothing unread is left to set aside, with the new name in
  // `aside` (empty when there was nothing); false with `why` in words.
  bool SetAsideUnread(std::string* aside = nullptr, std::string* why = nullptr);

 private:
  bool MayKeepCurrentAsPrevious() const;
  // The in-place rewrite of in_place_when_full; false when it cannot be done.
  bool RewriteInPlace(std::string_view text) const;

  std::string path_;
  KeptFileOptions options_;
  mutable std::mutex mutex_;
  // The file at the path is one this process read whole or wrote.
  bool current_known_ = false;
  // A file that did not read is still at the path.
  bool blocked_ = false;
};

// A read whose parser also makes the caller's value of each text, so no
// text is parsed twice: `make(text, why, value)` gives the verdict and fills
// `value`. The value of the text handed back is in `value` (default when
// nothing was read), that of the previous copy joined to a file read in
// part in `previous_value`.
template <typename Value>
struct KeptValueRead {
  KeptFileRead read;
  Value value{};
  std::optional<Value> previous_value;
};

template <typename Value, typename Make>
KeptValueRead<Value> ReadKeptValue(KeptFile& file, Make&& make) {
  struct Made {
    size_t hash, size;
    Value value;
    bool taken = false;
  };
  std::vector<Made> made;
  const std::hash<std::string> hash;
  KeptValueRead<Value> out;
  out.read = file.Read([&](const std::string& text, std::string& why) {
    Value value{};
    const KeptTextVerdict verdict = make(text, why, value);
    made.push_back({hash(text), text.size(), std::move(value)});
    return verdict;
  });
  auto take = [&](const std::string& text) -> std::optional<Value> {
    const size_t key = hash(text);
    for (Made& m : made) {
      if (m.taken || m.hash != key || m.size != text.size()) continue;
      m.taken = true;
      return std::move(m.value);
    }
    return std::nullopt;
  };
  if (out.read.source != KeptFileRead::Source::kNone) {
    if (std::optional<Value> value = take(out.read.text)) out.value = std::move(*value);
  }
  if (!out.read.previous_text.empty()) out.previous_value = take(out.read.previous_text);
  return out;
}

// The kept files set aside that are still in `folders`, whichever run set
// them aside, by the names they were given ("<name>.unreadable-<time>",
// "<name>.unusable-<time>", "<name>.damaged-<time>", "<name>.changed-<time>",
// "<name>.too-large-<time>",
// with "-2", "-3", ... when that was taken): base names, newest first. They are said until
// someone removes them.
std::vector<std::string> KeptFilesSetAsideIn(const std::vector<std::string>& folders);

}  // namespace vantorell::fs
