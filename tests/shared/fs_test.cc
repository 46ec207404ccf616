#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "shared/fs/atomic_write.h"
#include "shared/fs/make_directories.h"
#include "shared/fs/read_whole_file.h"
#include "tests/support/files.h"

namespace vantorell::fs {
namespace {

using testsupport::ReadFileText;
using testsupport::TempDir;
using testsupport::WriteFileText;
using Step = AtomicWriteFailure::Step;

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Sets the umask for one scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(AtomicWrite, ReplacesWholeFileWithTheRequestedMode) {
  struct Case {
    const char* name;
    AtomicWriteOptions options;
    mode_t umask;
    mode_t want_mode;
  };
  AtomicWriteOptions exact;  // the defaults: 0600 whatever the umask
  AtomicWriteOptions umasked;
  umasked.mode = 0666;
  umasked.exact_mode = false;
  AtomicWriteOptions wide_exact;
  wide_exact.mode = 0644;
  AtomicWriteOptions quiet;  // a custom temporary name, exclusive, nothing synced
  quiet.temp_name = ".tmp.quiet";
  quiet.exclusive = true;
  quiet.sync_file = false;
  quiet.sync_folder = false;
  const Case cases[] = {
      {"exact", exact, 022, 0600},
      {"umasked", umasked, 027, 0640},
      {"wide_exact", wide_exact, 077, 0644},
      {"quiet", quiet, 022, 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir / "state.json";
    WriteFileText(path, "old contents that are longer");
    ::chmod(path.c_str(), 0604);
    {
      ScopedUmask mask(c.umask);
      ASSERT_TRUE(AtomicWrite(path, "new", c.options));
    }
    EXPECT_EQ(ReadFileText(path), "new");
    EXPECT_EQ(ModeOf(path), c.want_mode);
    EXPECT_FALSE(Exists(dir / (c.options.temp_name.empty() ? "state.json.tmp" : c.options.temp_name)));
  }
}

TEST(AtomicWrite, RelativePathLandsInTheWorkingFolder) {
  TempDir dir;
  char old_cwd[4096];
  ASSERT_NE(::getcwd(old_cwd, sizeof old_cwd), nullptr);
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  const bool ok = AtomicWrite("plain", "text");
  ASSERT_EQ(::chdir(old_cwd), 0);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ReadFileText(dir / "plain"), "text");
}

// A link to another file at the temporary name of "target".
std::string PlantLinkAtTemporaryName(const TempDir& dir) {
  WriteFileText(dir / "victim", "keep");
  EXPECT_EQ(::symlink((dir / "victim").c_str(), (dir / "target.tmp").c_str()), 0);
  return dir / "target";
}

TEST(AtomicWrite, FailuresLeaveTargetAndStrangersAlone) {
  struct Case {
    const char* name;
    bool exclusive;
    // Prepares the folder; returns the path to write.
    std::string (*prepare)(const TempDir& dir);
    Step want_step;
    int want_errno;
  };
  const Case cases[] = {
      {"missing folder", false, [](const TempDir& dir) { return dir / "no/such/file"; }, Step::open_folder, ENOENT},
      {"link at temporary name", false, PlantLinkAtTemporaryName, Step::create_temp, ELOOP},
      {"link at temporary name, exclusive", true, PlantLinkAtTemporaryName, Step::create_temp, EEXIST},
      {"temporary file exists, exclusive", true,
       [](const TempDir& dir) {
         WriteFileText(dir / "target.tmp", "someone else's");
         return dir / "target";
       },
       Step::create_temp, EEXIST},
      {"target is a folder", false,
       [](const TempDir& dir) {
         EXPECT_EQ(::mkdir((dir / "target").c_str(), 0755), 0);
         WriteFileText(dir / "target/inside", "keep");
         return dir / "target";
       },
       Step::rename, EISDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = c.prepare(dir);
    const std::string victim_before = ReadFileText(dir / "victim");
    const std::string temp_before = ReadFileText(dir / "target.tmp");
    AtomicWriteOptions options;
    options.exclusive = c.exclusive;
    AtomicWriteFailure failure;
    errno = 0;
    const bool ok = AtomicWrite(path, "evil", options, &failure);
    const int error = errno;
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, c.want_errno);
    EXPECT_EQ(failure.step, c.want_step);
    EXPECT_EQ(failure.error, c.want_errno);
    EXPECT_EQ(ReadFileText(dir / "victim"), victim_before);
    EXPECT_EQ(ReadFileText(dir / "target.tmp"), temp_before);  // a stranger's file stays, one of ours goes
    if (c.want_step == Step::rename) {
      EXPECT_EQ(ReadFileText(dir / "target/inside"), "keep");
    }
    EXPECT_FALSE(Exists(dir / "no"));
  }
}

TEST(AtomicWrite, LeftoverTemporaryFileIsReplacedWhenNotExclusive) {
  TempDir dir;
  WriteFileText(dir / "target.tmp", "leftover from a crash, longer than the new text");
  ::chmod((dir / "target.tmp").c_str(), 0666);
  ASSERT_TRUE(AtomicWrite(dir / "target", "fresh"));
  EXPECT_EQ(ReadFileText(dir / "target"), "fresh");
  EXPECT_EQ(ModeOf(dir / "target"), 0600u);
  EXPECT_FALSE(Exists(dir / "target.tmp"));
}

TEST(MakeDirectories, CreatesTheChainAndNamesTheFolderThatFailed) {
  TempDir dir;
  {
    ScopedUmask mask(0);
    ASSERT_TRUE(MakeDirectories(dir / "a/b/c", 0750));
  }
  EXPECT_EQ(ModeOf(dir / "a"), 0750u);
  EXPECT_EQ(ModeOf(dir / "a/b/c"), 0750u);
  EXPECT_TRUE(MakeDirectories(dir / "a/b/c/", 0700));  // all there: nothing to do
  EXPECT_EQ(ModeOf(dir / "a/b/c"), 0750u);

  WriteFileText(dir / "a/file", "x");
  EXPECT_TRUE(MakeDirectories(dir / "a/file", 0755));  // an existing entry counts as done
  std::string failed;
  const bool made = MakeDirectories(dir / "a/file/d/e", 0755, &failed);
  const int error = errno;
  EXPECT_FALSE(made);
  EXPECT_EQ(error, ENOTDIR);
  EXPECT_EQ(failed, dir / "a/file/d");

  EXPECT_FALSE(MakeDirectories("", 0755, &failed));
}

TEST(ReadWholeFile, ReadsBytesUpToTheCap) {
  TempDir dir;
  const std::string bytes = std::string("nul\0byte\xff", 9) + std::string(40000, 'z');  // several reads
  WriteFileText(dir / "f", bytes);
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
  struct Case {
    std::string path;
    size_t cap;
    bool ok;
  };
  const Case cases[] = {
      {dir / "f", SIZE_MAX, true},
      {dir / "f", bytes.size(), true},
      {dir / "f", bytes.size() - 1, false},
      {dir / "missing", SIZE_MAX, false},
      {dir / "folder", SIZE_MAX, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " cap " + std::to_string(c.cap));
    std::string out = "junk";
    EXPECT_EQ(ReadWholeFile(c.path, out, c.cap), c.ok);
    EXPECT_EQ(out, c.ok ? bytes : "");
  }
}

}  // namespace
}  // namespace vantorell::fs
