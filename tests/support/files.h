// Temporary folders and whole-file reads for tests.
#pragma once

#include <chrono>
#include <string>

namespace testsupport {

// `name` in the folder tests keep their scratch files in: /dev/shm when it is
// a writable memory file system, else /tmp. Tests sync databases and logs
// often, and a sync on a disk costs milliseconds where memory costs nothing.
// Both are short, so socket paths inside stay short.
std::string ScratchPath(const std::string& name);

// A fresh folder named `prefix` plus six random characters; keep the prefix
// in the scratch folder (see ScratchPath). Throws when none can be made.
std::string MakeTempDir(const std::string& prefix);

// Removes `path` and everything below it; errors are ignored.
void RemoveTree(const std::string& path);

// Writes `text` as the whole content of `path` (created or truncated).
void WriteFileText(const std::string& path, const std::string& text);

// Writes `text` to `path` as WriteFileText does and dates its modification
// `age` into the past: a file left behind long ago.
void WriteOldFile(const std::string& path, const std::string& text, std::chrono::seconds age);

// The whole content of `path` (bytes as stored), or "" when it cannot be read.
std::string ReadFileText(const std::string& path);

// A fresh folder (see MakeTempDir), removed with everything in it at scope
// end. The folder's owner permissions are restored first, so a test may leave
// it unreadable or unwritable.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = ScratchPath("otest.")) : path_(MakeTempDir(prefix)) {}
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace testsupport
