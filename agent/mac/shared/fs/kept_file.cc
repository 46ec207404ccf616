#include "shared/fs/kept_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>

#include "shared/fs/atomic_write.h"
#include "shared/fs/read_own_file.h"
#include "shared/fs/set_aside.h"

namespace vantorell::fs {
namespace {

enum class Attempt { kMissing, kRead, kNotRead };

// Reads one file through ReadOwnFile and the parser.
Attempt Try(const std::string& path, const KeptFileOptions& options, const KeptTextParser& parse, std::string& text,
            KeptTextVerdict& verdict, std::string& why) {
  bool missing = false;
  if (!ReadOwnFile(path, options.max_bytes, text, why, missing)) return missing ? Attempt::kMissing : Attempt::kNotRead;
  if (text.empty() && options.empty_is_damage) {
    why = "empty";
    return Attempt::kNotRead;
  }
  verdict = parse(text, why);
  if (verdict == KeptTextVerdict::kNot) {
    text.clear();
    if (why.empty()) why = "not readable";
    return Attempt::kNotRead;
  }
  return Attempt::kRead;
}

// Sets aside what is at `path`; true when nothing is left there.
bool Aside(const std::string& path, KeptFileRead& read) {
  std::string why;
  const std::string aside = SetAside(path, "unreadable", &why);
  if (!aside.empty()) {
    read.set_aside.push_back(aside);
    return true;
  }
  if (errno == ENOENT) return true;
  if (read.set_aside_error.empty()) read.set_aside_error = why.empty() ? std::strerror(errno) : why;
  return false;
}

std::string BaseName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// What a kept file that did not read is set aside as: "<name>.<tag>-"; and
// a local policy changed outside the daemon, kept before a save replaces it.
constexpr const char* kSetAsideTags[] = {".unreadable-", ".unusable-", ".damaged-", ".changed-", ".too-large-"};

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "YYYYMMDDTHHMMSSZ".
bool IsStamp(std::string_view text) {
  return text.size() == 16 && AllDigits(text.substr(0, 8)) && text[8] == 'T' && AllDigits(text.substr(9, 6)) &&
         text[15] == 'Z';
}

// The order of a name set aside: its time, then the number added when that
// name was taken ("unknown-time" first of all); none when it is no such name
// (a database's "-wal" or "-shm" beside it, a temporary file).
std::optional<std::pair<std::string, long>> SetAsideOrder(const std::string& name) {
  for (const char* tag : kSetAsideTags) {
    const size_t at = name.rfind(tag);
    if (at == std::string::npos || at == 0) continue;
    std::string_view rest = std::string_view(name).substr(at + std::strlen(tag));
    std::string stamp;
    if (IsStamp(rest.substr(0, 16))) {
      stamp = std::string(rest.substr(0, 16));
      rest.remove_prefix(16);
    } else if (rest.rfind("unknown-time", 0) == 0) {
      rest.remove_prefix(12);
    } else {
      continue;
    }
    if (rest.empty()) return std::make_pair(stamp, 1L);
    if (rest.size() <= 4 && rest[0] == '-' && AllDigits(rest.substr(1))) {
      return std::make_pair(stamp, std::stol(std::string(rest.substr(1))));
    }
  }
  return std::nullopt;
}

}  // namespace

std::string KeptFileRead::Describe(const std::string& path) const {
  std::string out = BaseName(path);
  if (file_missing) {
    out += " is missing";
  } else if (!error.empty()) {
    out += verdict == KeptTextVerdict::kPart && source == Source::kFile ? " reads only in part (" + error + ")"
                                                                       : " does not read (" + error + ")";
  } else {
    out += " reads";
  }
  for (const std::string& aside : set_aside) out += "; kept as " + BaseName(aside);
  if (left_in_place) {
    out += set_aside.empty() ? "; it is left where it is, never written over, until it is set aside"
                             : "; it stays where it is and is read again until something replaces it";
  }
  if (!set_aside_error.empty()) {
    out += "; it could not be set aside (" + set_aside_error + ") and is left where it is, never written over";
  }
  if (!previous_error.empty()) out += "; its previous copy does not read (" + previous_error + ")";
  switch (source) {
    case Source::kFile:
      if (verdict == KeptTextVerdict::kPart) out += "; what of it reads is used";
      if (!previous_text.empty()) out += ", joined with its previous copy";
      break;
    case Source::kPrevious:
      out += verdict == KeptTextVerdict::kPart ? "; its previous copy stands in, read in part"
                                               : "; its previous copy stands in";
      break;
    case Source::kNone:
      out += "; nothing is read from it";
      break;
  }
  return out;
}

KeptFile::KeptFile(std::string path, KeptFileOptions options) : path_(std::move(path)), options_(options) {}

KeptFileRead KeptFile::Read(const KeptTextParser& parse) {
  std::lock_guard<std::mutex> lock(mutex_);
  KeptFileRead read;
  current_known_ = false;
  blocked_ = false;
  std::string text, why;
  KeptTextVerdict verdict = KeptTextVerdict::kNot;
  const Attempt file = Try(path_, options_, parse, text, verdict, why);
  read.file_missing = file == Attempt::kMissing;
  if (file == Attempt::kRead) {
    read.source = KeptFileRead::Source::kFile;
    read.verdict = verdict;
    read.text = std::move(text);
    if (verdict == KeptTextVerdict::kWhole) {
      current_known_ = true;
    } else {
      // In part: the text is used, and the file kept as it is under a name
      // of its own, so the next write does not lose what did not read.
      read.error = why.empty() ? "not whole" : why;
    }
  } else if (file == Attempt::kNotRead) {
    read.error = why;
  }
  if (!read.error.empty() && read.verdict == KeptTextVerdict::kPart && options_.keep_part_read_in_place) {
    std::string words;
    const std::string kept = LinkAsideOnce(path_, "unreadable", &words);
    if (!kept.empty()) {
      read.set_aside.push_back(kept);
      read.left_in_place = true;
    } else {
      // No copy could be made: it is never written over.
      blocked_ = true;
      read.set_aside_error = words.empty() ? std::strerror(errno) : words;
    }
  } else if (!read.error.empty()) {
    if (options_.set_aside_on_read) {
      blocked_ = !Aside(path_, read);
    } else {
      blocked_ = true;
      read.left_in_place = true;
    }
  }

  if (options_.keep_previous) {
    // The copy is checked even when the file reads: a copy that does not
    // read is set aside now rather than replaced by the next write.
    std::string previous, previous_why;
    KeptTextVerdict previous_verdict = KeptTextVerdict::kNot;
    const std::string copy = previous_path();
    const Attempt got = Try(copy, options_, parse, previous, previous_verdict, previous_why);
    if (got == Attempt::kRead) {
      if (read.source == KeptFileRead::Source::kNone) {
        read.source = KeptFileRead::Source::kPrevious;
        read.verdict = previous_verdict;
        read.text = std::move(previous);
      } else if (read.verdict == KeptTextVerdict::kPart) {
        read.previous_text = std::move(previous);
      }
      if (previous_verdict != KeptTextVerdict::kWhole) {
        read.previous_error = previous_why.empty() ? "not whole" : previous_why;
        Aside(copy, read);
      }
    } else if (got == Attempt::kNotRead) {
      read.previous_error = previous_why;
      Aside(copy, read);
    }
    read.missing = read.file_missing && got == Attempt::kMissing;
  } else {
    read.missing = read.file_missing;
  }
  return read;
}

bool KeptFile::MayKeepCurrentAsPrevious() const {
  if (!options_.keep_previous || !current_known_) return false;
  struct stat st {};
  return ::lstat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

bool KeptFile::Write(std::string_view text, std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (blocked_) {
    // The file that did not read may have been taken away since.
    struct stat st {};
    if (::lstat(path_.c_str(), &st) != 0 && errno == ENOENT) {
      blocked_ = false;
    } else {
      if (error) *error = "a file that does not read is at its name and could not be set aside";
      return false;
    }
  }
  if (MayKeepCurrentAsPrevious()) {
    // The file this write replaces becomes the previous copy: a second link
    // under a fresh name, renamed over the old copy, so at every moment the
    // copy is whole.
    // One name, so a stop between the link and the rename leaves one
    // leftover, which the next write takes away.
    const std::string link = previous_path() + ".new";
    ::unlink(link.c_str());
    if (::link(path_.c_str(), link.c_str()) == 0) {
      if (::rename(link.c_str(), previous_path().c_str()) != 0) ::unlink(link.c_str());
    }
  }
  AtomicWriteOptions options;
  options.mode = options_.mode;
  AtomicWriteFailure failure;
  if (!AtomicWrite(path_, text, options, &failure)) {
    const bool full = failure.error == ENOSPC || failure.error == EDQUOT;
    if (full && options_.in_place_when_full && current_known_ && RewriteInPlace(text)) return true;
    if (error) *error = std::strerror(failure.error);
    return false;
  }
  current_known_ = true;
  return true;
}

bool KeptFile::SetAsideUnread(std::string* aside, std::string* why) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (aside) aside->clear();
  if (!blocked_) return true;
  std::string words;
  std::string name = LinkAside(path_, "unreadable", &words);
  if (name.empty() && errno != ENOENT) name = SetAside(path_, "unreadable", &words);
  if (name.empty() && errno != ENOENT) {
    if (why) *why = words.empty() ? std::strerror(errno) : words;
    return false;
  }
  if (aside) *aside = name;
  blocked_ = false;
  return true;
}

bool KeptFile::RewriteInPlace(std::string_view text) const {
  const int fd = ::open(path_.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool done = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
              static_cast<size_t>(st.st_size) >= text.size();
  if (done) {
    std::string padded(text);
    padded.resize(static_cast<size_t>(st.st_size), ' ');
    done = ::pwrite(fd, padded.data(), padded.size(), 0) == static_cast<ssize_t>(padded.size()) && ::fsync(fd) == 0;
  }
  ::close(fd);
  return done;
}

std::vector<std::string> KeptFilesSetAsideIn(const std::vector<std::string>& folders) {
  struct Found {
    std::pair<std::string, long> order;
    std::string name;
  };
  std::vector<Found> found;
  std::vector<std::filesystem::path> seen;
  for (const std::string& folder : folders) {
    std::filesystem::path at = std::filesystem::path(folder).lexically_normal();
    if (!at.has_filename()) at = at.parent_path();  // "dir/" is "dir"
    if (folder.empty() || std::find(seen.begin(), seen.end(), at) != seen.end()) continue;
    seen.push_back(at);
    std::error_code ec;
    for (std::filesystem::directory_iterator it(at, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      if (std::optional<std::pair<std::string, long>> order = SetAsideOrder(name)) {
        found.push_back({std::move(*order), std::move(name)});
      }
    }
  }
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return a.order != b.order ? a.order > b.order : a.name < b.name;
  });
  std::vector<std::string> names;
  names.reserve(found.size());
  for (Found& f : found) names.push_back(std::move(f.name));
  return names;
}

}  // namespace vantorell::fs
