// orvane-open: stands in for `open -W` as the application hands a staged
// update package to the system installer.
//
//   orvane-open -W PATH
//
// There is no installer application to show here: the path is appended, one
// line, to "Library/Logs/Orvane/orvane-open.log" in the running user's home
// under the root (the application runs it as the console user, who can write
// there), so whoever watches can see what would have been opened, and the
// tool exits 0 at once (the user "closed" the installer). Exit 1, with the
// reason on standard error, when the record cannot be written; 2 on a usage
// error.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/fsroot/root_path.h"
#include "shared/fs/make_directories.h"
#include "shared/fs/open_regular_file.h"

namespace {

constexpr const char kRecordInHome[] = "/Library/Logs/Orvane/orvane-open.log";

bool AppendLine(const std::string& path, const std::string& line) {
  // A FIFO planted at the record's name would hold the tool until a reader came.
  int fd = vantorell::fs::OpenRegularFile(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  // One write: concurrent runs never interleave inside a line.
  const ssize_t n = ::write(fd, line.data(), line.size());
  const bool closed = ::close(fd) == 0;
  return n == static_cast<ssize_t>(line.size()) && closed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "-W") != 0 || argv[2][0] == '\0') {
    std::fprintf(stderr, "usage: orvane-open -W PATH\n");
    return 2;
  }
  const std::string record = vantorell::mac::UserHomeFolder() + kRecordInHome;
  const std::string folder = record.substr(0, record.rfind('/'));
  if (!vantorell::fs::MakeDirectories(folder, 0700) || !AppendLine(record, std::string(argv[2]) + "\n")) {
    std::fprintf(stderr, "orvane-open: cannot record %s in %s: %s\n", argv[2], record.c_str(), std::strerror(errno));
    return 1;
  }
  return 0;
}
