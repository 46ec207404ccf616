// Whether only root can change what a path names: the file or folder itself
// and every folder above it. Whoever may write a folder on the way may put
// something else in place of what lies below it, so one look at the last
// entry alone says nothing.
#pragma once

#include <sys/stat.h>

#include <string>

namespace vantorell::fs {

struct RootOnlyOptions {
  // What the path itself must be: a regular file, or a folder.
  bool folder = false;
  // The one symbolic link the path may pass through, by its own full path
  // (a system link such as "/var"): the link must be root's, and what it
  // points to is checked in its place, with no further link allowed. Empty:
  // no link anywhere.
  std::string accepted_link;
};

struct RootOnlyFinding {
  enum class Problem {
    none,
    cannot_inspect,      // lstat failed (`error`)
    link,                // a symbolic link that is not the accepted one
    wrong_type,          // a folder above is no folder, or the path is not the kind asked for
    not_root_owned,      // owned by another account (`st.st_uid`)
    writable_by_others,  // group or others may write it (a folder above may, when sticky)
  };
  Problem problem = Problem::none;
  // The entry the problem is at: the path itself or a folder above it.
  std::string at;
  // `at` is the path asked about (or the accepted link's target in its place),
  // not a folder above it.
  bool is_target = false;
  // The path was to be a folder (RootOnlyOptions::folder).
  bool want_folder = false;
  // lstat of `at`; on success, of the path itself (the link's target when the
  // path itself was the accepted link).
  struct stat st {};
  int error = 0;

  bool ok() const { return problem == Problem::none; }
};

// Walks the path from "/" down: each folder above must be a folder (no
// link), owned by root, and writable by root only, or sticky (as /tmp,
// where only root may rename or remove root's entries); the path itself must
// be of the kind asked for, root's, and writable by root only. A relative
// path is taken from the working folder. The first problem found, from the
// top down, is the answer.
RootOnlyFinding CheckRootOnly(const std::string& path, const RootOnlyOptions& options = {});

// The finding in words, for a log line or a refusal: "the folder /a above
// /a/b is writable by others (owner 0, mode 0777)", "/a/b is a symbolic
// link", ...; empty when it is fine.
std::string DescribeRootOnly(const RootOnlyFinding& finding, const std::string& path);

// "0755": the permission bits of `mode` as octal text.
std::string OctalMode(mode_t mode);

}  // namespace vantorell::fs
