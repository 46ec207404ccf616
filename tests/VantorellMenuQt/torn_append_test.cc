// The application's append-only files, the break-glass audit log and the
// crash-upload ledger, stay one entry a line when the disk takes a line only
// in part: the failed append leaves the file as it was, and a file left
// ending mid-line (a crash) gets the next entry on a line of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "VantorellMenu/Authorization/BreakGlassAuditLog.h"
#include "VantorellMenu/CrashReporting/CrashReportUploader.h"
#include "tests/support/files.h"

namespace vantorell::menu {
namespace {

off_t SizeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Runs `append` in a child process whose files may not grow past `limit`
// bytes: the kernel takes the write up to the limit and refuses the rest, a
// short write as on a full disk. True when the child says the append
// reported its failure.
bool AppendPastSizeLimit(off_t limit, const std::function<bool()>& appendReportedFailure) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit cap{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    ::setrlimit(RLIMIT_FSIZE, &cap);
    ::_exit(appendReportedFailure() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One append-only file of the application: how to append entry `n`
// (whether it reported a failure; the ledger only logs one), and the
// entries read back.
struct Writer {
  const char* name;
  std::string path;
  bool reportsFailure;
  std::function<bool(int n)> appendFailed;
  std::function<std::vector<int>()> entries;
};

BreakGlassAuditEntry AuditEntry(int n) {
  return {1781443200 + n, BreakGlassAuditAction::enable, "note " + std::to_string(n), 900, true};
}

std::string Sha(int n) { return CrashReportUploader::sha256Hex("report " + std::to_string(n)); }

TEST(TornAppend, AFailedAppendLeavesTheFileAsItWasAndTheNextEntryReadable) {
  testsupport::TempDir dir;
  const std::string auditPath = dir / "Orvane/audit.log";
  CrashReportUploader::Config config;
  config.ledgerPath = dir / "Caches/uploaded-crashes";
  CrashReportUploader uploader(config);
  const Writer writers[] = {
      {"audit log", auditPath, true, [&](int n) { return !BreakGlassAuditLog(auditPath).append(AuditEntry(n)).empty(); },
       [&] {
         std::vector<int> found;
         for (int n = 0; n < 10; ++n) {
           const std::string line = AuditEntry(n).encode();
           const std::string text = testsupport::ReadFileText(auditPath);
           for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
             // A whole line: it starts the file or follows a line feed, and ends in one.
             if ((at == 0 || text[at - 1] == '\n') && text.compare(at + line.size(), 1, "\n") == 0) found.push_back(n);
           }
         }
         return found;
       }},
      {"crash ledger", config.ledgerPath, false,
       [&](int n) {
         uploader.appendLedger(Sha(n));
         return false;
       },
       [&] {
         std::vector<int> found;
         const std::set<std::string> hashes = uploader.readLedgerFromDisk();
         for (int n = 0; n < 10; ++n) {
           if (hashes.count(Sha(n))) found.push_back(n);
         }
         return found;
       }},
  };
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.name);
    ASSERT_FALSE(w.appendFailed(0));
    ASSERT_FALSE(w.appendFailed(1));
    const std::string before = testsupport::ReadFileText(w.path);

    // Room for ten more bytes: the third entry goes in part, then fails.
    EXPECT_EQ(AppendPastSizeLimit(SizeOf(w.path) + 10, [&] { return w.appendFailed(2); }), w.reportsFailure);
    EXPECT_EQ(testsupport::ReadFileText(w.path), before);
    EXPECT_FALSE(w.appendFailed(3));
    EXPECT_EQ(w.entries(), (std::vector<int>{0, 1, 3}));

    // A file a crash left ending mid-line: the next entry stands on its own.
    testsupport::WriteFileText(w.path, testsupport::ReadFileText(w.path) + "{\"torn");
    EXPECT_FALSE(w.appendFailed(4));
    EXPECT_EQ(w.entries(), (std::vector<int>{0, 1, 3, 4}));
  }
}

}  // namespace
}  // namespace vantorell::menu
