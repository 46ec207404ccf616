/*
 * Checks how log levels are parsed, how one line is formatted, and how the logger writes, rotates
 * and gives up on its file. The file tests share one path: Configure sets the level, path, size
 * cap and number of old files to keep, Emit hands over lines, and Shutdown drains them before the
 * file is read back. Reading before Shutdown could miss lines still on their way to the disk. The
 * file tests work in scratch folders, and the last one uses the process-wide Logger instance with
 * a capturing system log swapped in.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "daemon/core/base/logger.h"
#include "platform/syslog/system_log.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/fakes/capturing_system_log.h"

namespace vantorell {
namespace {


using testsupport::ReadFileText;

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// getline drops the newline, so text that ends in one yields no extra entry: "a\nb\n" gives two
// lines and an empty file gives none. The size checks below rely on this.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// Surrounding blanks and letter case are ignored. A word that names no level falls back to kInfo
// instead of failing.
TEST(ParseLogLevel, Table) {
  EXPECT_EQ(ParseLogLevel("  Warning \t"), LogLevel::kWarn);
  EXPECT_EQ(ParseLogLevel("TRACE"), LogLevel::kTrace);
  EXPECT_EQ(ParseLogLevel("error"), LogLevel::kError);
  EXPECT_EQ(ParseLogLevel("debug"), LogLevel::kDebug);
  EXPECT_EQ(ParseLogLevel("verbose"), LogLevel::kInfo);
  EXPECT_EQ(ParseLogLevel(""), LogLevel::kInfo);
}

TEST(LoggerFormat, PrefixPaddingAndTrailingNewline) {
  std::string line = Logger::FormatLine(LogLevel::kInfo, "hello");
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z INFO  hello\n)"))) << line;
  // The time stamp takes 24 characters and the space after it one more, so substr(25) starts at
  // the level. Level names are padded to five characters, which keeps the messages aligned.
  EXPECT_EQ(Logger::FormatLine(LogLevel::kWarn, "x").substr(25), "WARN  x\n");
  EXPECT_EQ(Logger::FormatLine(LogLevel::kError, "x").substr(25), "ERROR x\n");
  // A number outside the named levels is still printed, labelled INFO.
  EXPECT_EQ(Logger::FormatLine(static_cast<LogLevel>(7), "x").substr(25), "INFO  x\n");
  // One trailing newline is dropped; any other control character in the
  // message (a quoted host name's newline) is written escaped: one message,
  // one line.
  EXPECT_EQ(Logger::FormatLine(LogLevel::kInfo, "m\n").substr(25), "INFO  m\n");
  // Of the two newlines only the last is dropped; the first becomes a backslash and an n, and the
  // line's own terminator follows.
  EXPECT_EQ(Logger::FormatLine(LogLevel::kInfo, "m\n\n").substr(25), "INFO  m\\n\n");
  // The text after the embedded newline imitates a second record, yet it must stay inside the
  // first. The newline, the 0x01 byte and the carriage return come out as visible escapes, while
  // the tab passes through unchanged.
  EXPECT_EQ(Logger::FormatLine(LogLevel::kWarn, "hosts: x\n2026-01-01T00:00:00.000Z WARN  y\x01\r\tz").substr(25),
            "WARN  hosts: x\\n2026-01-01T00:00:00.000Z WARN  y\\x01\\r\tz\n");
  // A null message is accepted and gives a line with an empty text.
  EXPECT_EQ(Logger::FormatLine(LogLevel::kInfo, nullptr).substr(25), "INFO  \n");
}

TEST(Logger, WritesMode0600AppendsToExistingAndDrainsOnShutdown) {
  testsupport::TempDir scratch(testsupport::ScratchPath("orvane_core_log"));
  const std::string& dir = scratch.path();
  std::string path = dir + "/d.log";
  { std::ofstream(path) << "earlier\n"; }
  // Starts from a wider mode so that the 0600 check below proves the logger tightens a file it did
  // not create.
  chmod(path.c_str(), 0644);
  Logger logger;
  logger.Configure({LogLevel::kInfo, path, 0, 5, 0});
  for (int i = 0; i < 100; ++i) logger.Emit(LogLevel::kInfo, "line %d", i);
  logger.Shutdown();
  auto lines = Lines(ReadFileText(path));
  // One seeded line plus 100 emitted ones, all in the same file: a size cap of 0 means no
  // rotation.
  ASSERT_EQ(lines.size(), 101u);
  EXPECT_EQ(lines[0], "earlier");
  EXPECT_NE(lines[100].find("line 99"), std::string::npos);
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A line emitted after Shutdown is dropped, and a second Shutdown does no harm, so the count
  // stays at 101.
  logger.Emit(LogLevel::kInfo, "after shutdown");
  logger.Shutdown();
  EXPECT_EQ(Lines(ReadFileText(path)).size(), 101u);
}

TEST(Logger, RefusesSymbolicLinkAtLogPath) {
  testsupport::TempDir scratch(testsupport::ScratchPath("orvane_core_log"));
  const std::string& dir = scratch.path();
  std::string victim = dir + "/victim";
  { std::ofstream(victim) << "keep\n"; }
  std::string path = dir + "/d.log";
  // The log path is a link to a file with known content. Had the logger followed it, the emitted
  // line would have been appended to the victim.
  ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
  Logger logger;
  logger.Configure({LogLevel::kInfo, path, 0, 5, 0});
  logger.Emit(LogLevel::kInfo, "must not land in the link target");
  logger.Shutdown();
  EXPECT_EQ(ReadFileText(victim), "keep\n");
}

TEST(Logger, RotationKeepsNumberedFilesAndNeverSplitsALine) {
  testsupport::TempDir scratch(testsupport::ScratchPath("orvane_core_log"));
  const std::string& dir = scratch.path();
  std::string path = dir + "/r.log";
  // Each file holds its own suffix as text, so the checks below can tell which old file moved to
  // which number.
  for (const char* suffix : {"", ".1", ".2", ".3"}) {
    std::ofstream(path + suffix) << "old" << suffix << "\n";
  }
  // Measured, not hard-coded: 25 for the time stamp and space, 6 for the padded level, 10 for the
  // text and 1 for the newline make 42 bytes. The time stamp has a fixed width, so later lines
  // with this text are equally long.
  const size_t line_len = Logger::FormatLine(LogLevel::kInfo, "0123456789").size();
  Logger logger;
  // The existing 5-byte file plus one line exceeds the cap: the first line
  // rotates; each later line also rotates (cap fits exactly one line).
  logger.Configure({LogLevel::kInfo, path, line_len, 3, 0});
  logger.Emit(LogLevel::kInfo, "0123456789");
  logger.Shutdown();
  // One rotation shifts every file up by one: the live file becomes .1, .1 becomes .2 and .2
  // becomes .3. The former .3 is overwritten, because only three old files are kept.
  EXPECT_EQ(ReadFileText(path + ".1"), "old\n");
  EXPECT_EQ(ReadFileText(path + ".2"), "old.1\n");
  EXPECT_EQ(ReadFileText(path + ".3"), "old.2\n");
  EXPECT_FALSE(Exists(path + ".4"));
  EXPECT_EQ(ReadFileText(path).size(), line_len);
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The file created by the rotation must get the private mode too, not just the one opened first.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A file of exactly max_bytes is rotated only when the next line arrives.
  std::string exact = dir + "/exact.log";
  // The cap is 84 bytes and two lines of 42 fill it exactly, which does not count as exceeding it.
  logger.Configure({LogLevel::kInfo, exact, 2 * line_len, 3, 0});
  logger.Emit(LogLevel::kInfo, "0123456789");
  logger.Emit(LogLevel::kInfo, "0123456789");
  logger.Shutdown();
  EXPECT_FALSE(Exists(exact + ".1"));
  EXPECT_EQ(ReadFileText(exact).size(), 2 * line_len);
  // Configuring the same path again must take the 84 bytes already on disk into account: 84 + 42
  // is over the cap, so this line rotates first.
  logger.Configure({LogLevel::kInfo, exact, 2 * line_len, 3, 0});
  logger.Emit(LogLevel::kInfo, "0123456789");
  logger.Shutdown();
  EXPECT_EQ(ReadFileText(exact + ".1").size(), 2 * line_len);
  EXPECT_EQ(ReadFileText(exact).size(), line_len);
}

TEST(Logger, KeepZeroAndNegativeDeleteInsteadOfNumbering) {
  for (int keep : {0, -2}) {
    testsupport::TempDir scratch(testsupport::ScratchPath("orvane_core_log"));
  const std::string& dir = scratch.path();
    std::string path = dir + "/k.log";
    Logger logger;
    // Each line is 46 bytes (25 + 6 + 14 + 1), so a second one would bring the file to 92, over
    // the cap of 60. Every line after the first therefore discards the file before it, and only
    // entry 9 is left.
    logger.Configure({LogLevel::kInfo, path, 60, keep, 0});
    for (int i = 0; i < 10; ++i) logger.Emit(LogLevel::kInfo, "entry number %d", i);
    logger.Shutdown();
    EXPECT_FALSE(Exists(path + ".1")) << keep;
    auto lines = Lines(ReadFileText(path));
    ASSERT_EQ(lines.size(), 1u) << keep;
    EXPECT_NE(lines[0].find("entry number 9"), std::string::npos);
  }
}

TEST(Logger, FirstLineIntoEmptyFileIsWrittenWholeEvenAboveCap) {
  testsupport::TempDir scratch(testsupport::ScratchPath("orvane_core_log"));
  const std::string& dir = scratch.path();
  std::string path = dir + "/big.log";
  Logger logger;
  // The line is 232 bytes against a cap of 10. Rotating an empty file would gain nothing, so the
  // line is written whole and no .1 appears.
  logger.Configure({LogLevel::kInfo, path, 10, 2, 0});
  logger.Emit(LogLevel::kInfo, "%s", std::string(200, 'x').c_str());
  logger.Shutdown();
  EXPECT_FALSE(Exists(path + ".1"));
  EXPECT_GT(ReadFileText(path).size(), 200u);
}

TEST(Logger, MissingFolderFailsUntilReconfigured) {
  testsupport::TempDir scratch(testsupport::ScratchPath("orvane_core_log"));
  const std::string& dir = scratch.path();
  std::string path = dir + "/sub/f.log";
  Logger logger;
  logger.Configure({LogLevel::kInfo, path, 0, 5, 0});
  logger.Emit(LogLevel::kInfo, "lost");
  // The folder now exists, but the failed open is not retried: the next line is lost as well, and
  // only a new Configure brings the file back.
  ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0700), 0);
  logger.Emit(LogLevel::kInfo, "also lost");
  logger.Shutdown();
  EXPECT_FALSE(Exists(path));
  logger.Configure({LogLevel::kInfo, path, 0, 5, 0});
  logger.Emit(LogLevel::kInfo, "kept");
  logger.Shutdown();
  auto lines = Lines(ReadFileText(path));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("kept"), std::string::npos);
}

// Lines reach the disk only when the stream is flushed, so a full disk shows
// up there first (a file size limit stands in for the full disk).
TEST(Logger, AFailedFlushStopsFileLoggingUntilReconfigured) {
  testsupport::TempDir scratch(testsupport::ScratchPath("orvane_core_log"));
  const std::string path = scratch.path() + "/f.log";
  Logger logger;
  logger.Configure({LogLevel::kInfo, path, 0, 5, 0});
  ASSERT_FALSE(logger.WriterFailed());

  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // Going over the file size limit raises SIGXFSZ, which ends the process by default. Ignored, it
  // lets the write fail with an error the logger can notice.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  logger.Emit(LogLevel::kInfo, "%s", std::string(200, 'x').c_str());  // fits the stream's buffer
  // The failure shows up some time after Emit returns, hence the polling. The limit and the
  // handler are restored before the result is asserted, since a failed ASSERT returns at once and
  // would leave them in force for later tests.
  const bool failed = testsupport::PollUntil([&] { return logger.WriterFailed(); }, std::chrono::seconds(10));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_TRUE(failed);

  // Space is available again, but the writer stays failed, so this line must not appear.
  logger.Emit(LogLevel::kInfo, "after the disk has room again");
  logger.Shutdown();
  EXPECT_EQ(ReadFileText(path).find("after the disk"), std::string::npos);

  logger.Configure({LogLevel::kInfo, path, 0, 5, 0});
  EXPECT_FALSE(logger.WriterFailed());
  logger.Emit(LogLevel::kInfo, "configured again");
  logger.Shutdown();
  EXPECT_NE(ReadFileText(path).find("configured again"), std::string::npos);
}

TEST(LogPrintf, SystemLogAlwaysAndFileByLevel) {
  auto capture = std::make_shared<mac::CapturingSystemLog>();
  mac::SetProcessSystemLog(capture);
  testsupport::TempDir scratch(testsupport::ScratchPath("orvane_core_log"));
  const std::string& dir = scratch.path();
  std::string path = dir + "/p.log";
  Logger& logger = Logger::Instance();

  // log_printf writes at info level, which this threshold keeps out of the file.
  logger.Configure({LogLevel::kError, path, 0, 5, 0});
  log_printf("quiet %d\n", 1);
  // Raw levels outside the range are clamped to the nearest end: -3 becomes error and is written,
  // 9 becomes trace and is filtered out.
  vantorell_log_sink_emit_raw(-3, "as error");
  vantorell_log_sink_emit_raw(9, "as trace, dropped");
  logger.Shutdown();
  std::string text = ReadFileText(path);
  EXPECT_EQ(text.find("quiet"), std::string::npos);
  EXPECT_NE(text.find("ERROR as error"), std::string::npos);
  EXPECT_EQ(text.find("as trace"), std::string::npos);
  ASSERT_FALSE(capture->Messages().empty());
  // The newline from the format string is gone. The raw calls came later, yet this is still the
  // last message, so they do not go to the system log.
  EXPECT_EQ(capture->Messages().back(), "quiet 1");

  logger.Configure({LogLevel::kTrace, path, 0, 5, 0});
  log_printf("loud");
  vantorell_log_sink_emit_raw(9, "trace line");
  logger.Shutdown();
  text = ReadFileText(path);
  EXPECT_NE(text.find("INFO  loud"), std::string::npos);
  EXPECT_NE(text.find("TRACE trace line"), std::string::npos);

  // No file configured: still reaches the system log.
  logger.Configure({LogLevel::kInfo, "", 0, 5, 0});
  log_printf("syslog only");
  EXPECT_EQ(capture->Messages().back(), "syslog only");
  mac::SetProcessSystemLog(nullptr);
}

}  // namespace
}  // namespace vantorell
