/*
 * Runs the file helpers against real entries in temporary folders: atomic writes and the removal
 * of their leftovers, setting files aside, the root-only path check, folder creation, and reading
 * or opening regular files. Many tests are tables whose rows plant files, links, FIFOs, owners or
 * modes, make one call, and then compare the result, errno and what is left in the folder. The
 * small helpers look with lstat, so a planted link is seen as itself and not as its target. The
 * umask and the working folder belong to the whole process, so tests that change them put them
 * back. Rows that need another owner run only as root.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "shared/fs/atomic_write.h"
#include "shared/fs/make_directories.h"
#include "shared/fs/open_regular_file.h"
#include "shared/fs/read_whole_file.h"
#include "shared/fs/root_only.h"
#include "shared/fs/set_aside.h"
#include "tests/support/files.h"

namespace vantorell::fs {
namespace {

using testsupport::ReadFileText;
using testsupport::TempDir;
using testsupport::WriteFileText;
using Step = AtomicWriteFailure::Step;

// The mask 07777 keeps the set-id and sticky bits along with the permissions. A failed lstat gives
// 0, which looks like mode 0000, but a comparison with a non-zero mode fails either way.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// With lstat, a link whose target is missing still counts as existing. Any lstat failure, not just
// a missing entry, gives false.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Directory iteration has no fixed order, so the names are sorted to let two listings be compared
// as vectors. It does not descend into subfolders. The error_code forms keep a failing iteration
// from throwing; a folder that cannot be opened gives an empty list.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool IsFifo(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// Sets the umask for one scope.
class ScopedUmask {
 public:
  // umask returns the mask it replaces, which the destructor sets again, also when a failed ASSERT
  // leaves the scope early.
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
  // With exact_mode off the umask applies: 0666 with 027 taken away is 0640.
  umasked.mode = 0666;
  umasked.exact_mode = false;
  // Run under umask 077, which would cut 0644 down to 0600 if the mode were only passed to open.
  AtomicWriteOptions wide_exact;
  wide_exact.mode = 0644;
  AtomicWriteOptions quiet;  // a custom temporary name, nothing synced
  quiet.temp_name = ".tmp.quiet";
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
    // The old text is longer than the new, so an overwrite in place without truncation would leave
    // a tail. The old mode 0604 is not wanted by any row, so a mode carried over from the replaced
    // file would show as well.
    WriteFileText(path, "old contents that are longer");
    ::chmod(path.c_str(), 0604);
    {
      ScopedUmask mask(c.umask);
      ASSERT_TRUE(AtomicWrite(path, "new", c.options));
    }
    EXPECT_EQ(ReadFileText(path), "new");
    EXPECT_EQ(ModeOf(path), c.want_mode);
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"state.json"}) << "no temporary file stays";
  }
}

TEST(AtomicWrite, RelativePathLandsInTheWorkingFolder) {
  TempDir dir;
  char old_cwd[4096];
  ASSERT_NE(::getcwd(old_cwd, sizeof old_cwd), nullptr);
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  const bool ok = AtomicWrite("plain", "text");
  // Goes back before the result is asserted: a failed ASSERT_TRUE returns from the test and would
  // leave later tests in this folder.
  ASSERT_EQ(::chdir(old_cwd), 0);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ReadFileText(dir / "plain"), "text");
}

// A link to another file at "target.tmp", the name a caller gives its
// temporary file.
std::string PlantLinkAtTemporaryName(const TempDir& dir) {
  WriteFileText(dir / "victim", "keep");
  // EXPECT and not ASSERT, because ASSERT returns without a value and so does not compile in a
  // function that returns a string.
  EXPECT_EQ(::symlink((dir / "victim").c_str(), (dir / "target.tmp").c_str()), 0);
  return dir / "target";
}

TEST(AtomicWrite, FailuresLeaveTargetAndStrangersAlone) {
  struct Case {
    const char* name;
    std::string temp_name;
    // Prepares the folder; returns the path to write.
    std::string (*prepare)(const TempDir& dir);
    Step want_step;
    int want_errno;
  };
  const Case cases[] = {
      {"missing folder", "", [](const TempDir& dir) { return dir / "no/such/file"; }, Step::open_folder, ENOENT},
      {"link at the caller's temporary name", "target.tmp", PlantLinkAtTemporaryName, Step::create_temp, EEXIST},
      {"file at the caller's temporary name", "target.tmp",
       [](const TempDir& dir) {
         WriteFileText(dir / "target.tmp", "someone else's");
         return dir / "target";
       },
       Step::create_temp, EEXIST},
      {"FIFO at the caller's temporary name", "target.tmp",
       [](const TempDir& dir) {
         EXPECT_EQ(::mkfifo((dir / "target.tmp").c_str(), 0600), 0);
         return dir / "target";
       },
       Step::create_temp, EEXIST},
      {"target is a folder", "",
       [](const TempDir& dir) {
         // rename(2) refuses to put a file over a folder with EISDIR. By then the temporary file
         // has been created, so the unchanged listing further down also shows that it was removed
         // again.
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
    const std::vector<std::string> before = Entries(dir.path());
    const std::string victim_before = ReadFileText(dir / "victim");
    // An ordinary read open of a FIFO waits for a writer, so the FIFO row records an empty string
    // here and skips the matching check after the write.
    const std::string temp_before = IsFifo(dir / "target.tmp") ? "" : ReadFileText(dir / "target.tmp");
    AtomicWriteOptions options;
    options.temp_name = c.temp_name;
    AtomicWriteFailure failure;
    // Cleared so that an errno left over from planting the entries cannot pass for one set by the
    // write.
    errno = 0;
    const bool ok = AtomicWrite(path, "evil", options, &failure);
    // Copied at once, since the assertions below may make calls that change errno. The failure
    // record must carry the same number.
    const int error = errno;
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, c.want_errno);
    EXPECT_EQ(failure.step, c.want_step);
    EXPECT_EQ(failure.error, c.want_errno);
    EXPECT_EQ(Entries(dir.path()), before) << "nothing added, nothing taken away";
    EXPECT_EQ(ReadFileText(dir / "victim"), victim_before);
    if (!IsFifo(dir / "target.tmp")) {
      EXPECT_EQ(ReadFileText(dir / "target.tmp"), temp_before);
    }
    if (c.want_step == Step::rename) {
      EXPECT_EQ(ReadFileText(dir / "target/inside"), "keep");
    }
  }
}

// What an earlier run or someone else left at the old fixed temporary name
// (a FIFO that would block an open until a reader came, a link, a leftover)
// neither holds nor redirects a write: the temporary file is a fresh one of
// its own name.
TEST(AtomicWrite, ThingsAtTheTargetsTemporaryNameAreLeftAlone) {
  struct Case {
    const char* name;
    void (*plant)(const TempDir& dir);
  };
  const Case cases[] = {
      {"FIFO", [](const TempDir& dir) { EXPECT_EQ(::mkfifo((dir / "target.tmp").c_str(), 0600), 0); }},
      {"link", [](const TempDir& dir) { PlantLinkAtTemporaryName(dir); }},
      {"leftover", [](const TempDir& dir) { WriteFileText(dir / "target.tmp", "leftover from a crash"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.plant(dir);
    const std::vector<std::string> planted = Entries(dir.path());
    ASSERT_TRUE(AtomicWrite(dir / "target", "fresh"));
    EXPECT_EQ(ReadFileText(dir / "target"), "fresh");
    EXPECT_EQ(ModeOf(dir / "target"), 0600u);
    // The wanted listing is what was planted plus the target, which also rules out a temporary
    // file that stayed. It is sorted again because Entries sorts: the link row goes from
    // target.tmp, victim, target to target, target.tmp, victim.
    std::vector<std::string> want = planted;
    want.push_back("target");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(Entries(dir.path()), want);
    if (Exists(dir / "victim")) {
      EXPECT_EQ(ReadFileText(dir / "victim"), "keep");
    }
  }
  TempDir dir;  // each write its own temporary name: two in a row both land
  ASSERT_TRUE(AtomicWrite(dir / "target", "one"));
  ASSERT_TRUE(AtomicWrite(dir / "target", "two"));
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"target"});
}

// Sets a file's (or a link's own) modification time `age` into the past.
void Age(const std::string& path, std::chrono::seconds age) {
  // Whole seconds with the nanoseconds at zero: the entry may come out up to a second older than
  // asked, but not younger.
  const timespec then{::time(nullptr) - static_cast<time_t>(age.count()), 0};
  const timespec times[2] = {then, then};
  EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A write killed before its rename leaves "<name>.tmp.<16 hex>" behind; the
// next write of that target takes away such leftovers of this user's once
// they are old, and nothing else: not a fresh one (a write under way), not a
// link or its target, not another account's file, not another name.
TEST(AtomicWrite, StaleTemporariesOfTheTargetAreRemovedByTheNextWrite) {
  using namespace std::chrono_literals;
  // A minute past the limit puts these rows clearly on the old side. The fresh rows are 60 seconds
  // old, so they hold only while kStaleTempAge is longer than that plus the time the test takes.
  const std::chrono::seconds stale = kStaleTempAge + 60s;
  struct Case {
    const char* what;
    std::string entry;
    std::chrono::seconds age;
    // The kind foreign is a regular file handed to another uid, so that its owner alone sets it
    // apart from a leftover that goes.
    enum { file, link, fifo, foreign } kind;
    bool removed;
  };
  // The names differ from the pattern in one point at a time. After "target.tmp." exactly 16
  // lower-case hex digits count, so 15, 17, a "g" or capitals are kept. After the seed prefix
  // exactly six letters or digits count, so seven characters or a dash are kept.
  const Case cases[] = {
      {"a stale leftover", "target.tmp.0123456789abcdef", stale, Case::file, true},
      {"a fresh one (a write under way)", "target.tmp.fedcba9876543210", 60s, Case::file, false},
      {"a stale link", "target.tmp.00112233445566aa", stale, Case::link, false},
      {"a stale FIFO", "target.tmp.00112233445566bb", stale, Case::fifo, false},
      {"another account's", "target.tmp.00112233445566cc", stale, Case::foreign, false},
      {"another target's", "other.tmp.0123456789abcdef", stale, Case::file, false},
      {"too few characters", "target.tmp.0123456789abcde", stale, Case::file, false},
      {"too many characters", "target.tmp.0123456789abcdef0", stale, Case::file, false},
      {"not hex", "target.tmp.0123456789abcdeg", stale, Case::file, false},
      {"upper-case hex", "target.tmp.0123456789ABCDEF", stale, Case::file, false},
      {"the fixed name of old", "target.tmp", stale, Case::file, false},
      {"a stale mkstemp copy", "target.seed.Ab3xZ9", stale, Case::file, true},
      {"a fresh mkstemp copy", "target.seed.Qw8rT2", 60s, Case::file, false},
      {"a stale mkstemp link", "target.seed.Lk0Lk0", stale, Case::link, false},
      {"seven mkstemp characters", "target.seed.Ab3xZ90", stale, Case::file, false},
      {"not a letter or digit", "target.seed.Ab3x-9", stale, Case::file, false},
  };
  const bool as_root = ::geteuid() == 0;
  TempDir dir;
  WriteFileText(dir / "victim", "keep");
  // All rows are planted in one folder first, so that a single write meets them together and has
  // to tell them apart.
  for (const Case& c : cases) {
    const std::string path = dir / c.entry;
    switch (c.kind) {
      case Case::link:
        ASSERT_EQ(::symlink((dir / "victim").c_str(), path.c_str()), 0);
        break;
      case Case::fifo:
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        break;
      case Case::foreign:
        // Giving a file to another account takes root. This continue leaves the whole row
        // unplanted, so the checking loop below has to skip it under the same condition.
        if (!as_root) continue;
        WriteFileText(path, c.what);
        ASSERT_EQ(::chown(path.c_str(), 12345, 12345), 0);
        break;
      case Case::file:
        WriteFileText(path, c.what);
        break;
    }
    // Done last, because writing the contents sets the modification time to now.
    Age(path, c.age);
  }
  // The victim is made old as well, so that being fresh cannot be what saves it if a link to it
  // were followed.
  Age(dir / "victim", stale);
  AtomicWriteOptions seeding;
  // This is the prefix the seed rows are named with; passing it lets the write recognise such
  // copies as leftovers of its target.
  seeding.mkstemp_temp_prefix = "target.seed.";
  ASSERT_TRUE(AtomicWrite(dir / "target", "fresh", seeding));
  for (const Case& c : cases) {
    if (c.kind == Case::foreign && !as_root) continue;
    EXPECT_EQ(Exists(dir / c.entry), !c.removed) << c.what;
  }
  EXPECT_EQ(ReadFileText(dir / "victim"), "keep");
  EXPECT_EQ(ReadFileText(dir / "target"), "fresh");

  // A caller's own temporary name leaves the folder's other entries alone.
  WriteFileText(dir / "target.tmp.aaaaaaaaaaaaaaaa", "stale");
  // Its name has 16 hex digits and it is old enough to go, just like the first row above, so what
  // keeps it is the temp_name set for this write.
  Age(dir / "target.tmp.aaaaaaaaaaaaaaaa", stale);
  AtomicWriteOptions options;
  options.temp_name = "mine";
  ASSERT_TRUE(AtomicWrite(dir / "target", "again", options));
  EXPECT_TRUE(Exists(dir / "target.tmp.aaaaaaaaaaaaaaaa"));
}

// At a start, every leftover of a cut write in the folder goes, whatever its
// age and target; nothing else does.
TEST(AtomicWrite, AStartRemovesEveryCutWriteOfTheFolder) {
  // The two entries that go belong to different targets and have just been written, so neither age
  // nor target can decide. The bare ".tmp.0123456789abcdef" stays because no target name stands
  // before the suffix, and the seed copy stays because its form is not covered here.
  const struct {
    const char* entry;
    bool removed;
  } cases[] = {
      {"watched.json.tmp.0123456789abcdef", true},
      {"policy.json.tmp.fedcba9876543210", true},
      {".tmp.0123456789abcdef", false},
      {"policy.json.tmp.0123456789abcde", false},
      {"policy.json.tmp.0123456789ABCDEF", false},
      {"policy.json.seed.Ab3xZ9", false},
      {"policy.json", false},
  };
  TempDir dir;
  for (const auto& c : cases) WriteFileText(dir / c.entry, "x");
  WriteFileText(dir / "victim", "keep");
  // The link and the file in "sub" both have fitting names. One stays because it is not a regular
  // file, the other because the cleanup does not descend into subfolders.
  ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / "link.tmp.00112233445566aa").c_str()), 0);
  std::filesystem::create_directories(dir / "sub");
  WriteFileText(dir / "sub/nested.tmp.0123456789abcdef", "x");

  // The return value counts the entries removed, which are the two rows marked true.
  EXPECT_EQ(RemoveCutWriteTemporaries(dir.path()), 2u);
  for (const auto& c : cases) EXPECT_EQ(Exists(dir / c.entry), !c.removed) << c.entry;
  EXPECT_TRUE(Exists(dir / "link.tmp.00112233445566aa"));
  EXPECT_TRUE(Exists(dir / "sub/nested.tmp.0123456789abcdef"));
  EXPECT_EQ(ReadFileText(dir / "victim"), "keep");
}

// A file set aside keeps its bytes under a new name; nothing already there
// is replaced, a link goes as the link, and nothing there is said. Linked
// aside, it also stays where it was.
TEST(SetAside, MovesTheFileUnderANameOfItsOwnAndReplacesNothing) {
  TempDir dir;
  const std::string path = dir / "state.json";
  WriteFileText(path, "first");
  const std::string first = SetAside(path, "unreadable");
  ASSERT_FALSE(first.empty());
  // Searching with rfind from position 0 can match only at the very start, which makes this a
  // prefix test. What follows the dash varies from run to run and is not compared.
  EXPECT_EQ(first.rfind(path + ".unreadable-", 0), 0u) << first;
  EXPECT_EQ(ReadFileText(first), "first");
  EXPECT_FALSE(Exists(path));

  // The same second: a second name, the first file kept.
  WriteFileText(path, "second");
  const std::string second = SetAside(path, "unreadable");
  ASSERT_FALSE(second.empty());
  // The second name begins with the first only if both calls fell in the same second, and then it
  // must be the first plus "-2". If the clock moved on in between, the names differ anyway and
  // only the contents are checked.
  if (second.rfind(first, 0) == 0) {
    EXPECT_EQ(second, first + "-2");
  }
  EXPECT_EQ(ReadFileText(first), "first");
  EXPECT_EQ(ReadFileText(second), "second");

  // No victim is created in this test, so the link dangles. Setting it aside must therefore work
  // on the link and cannot depend on its target.
  ASSERT_EQ(::symlink((dir / "victim").c_str(), path.c_str()), 0);
  const std::string link = SetAside(path, "unreadable");
  ASSERT_FALSE(link.empty());
  struct stat st {};
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  std::string why;
  // The link has just been moved away, so nothing is left at the path. Failure is told by an empty
  // name, with the cause in errno and in the optional text.
  EXPECT_EQ(SetAside(path, "unreadable", &why), "");
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(why.empty());

  // Linked aside, the file stays where it was; a folder cannot be.
  WriteFileText(path, "third");
  const std::string linked = LinkAside(path, "unreadable");
  ASSERT_FALSE(linked.empty());
  EXPECT_EQ(ReadFileText(linked), "third");
  EXPECT_EQ(ReadFileText(path), "third");
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0700), 0);
  // EPERM is what link(2) gives on Linux for a folder.
  EXPECT_EQ(LinkAside(dir / "folder", "unreadable"), "");
  EXPECT_EQ(errno, EPERM);
}

// A link or a FIFO at the target itself is replaced by the rename: never
// followed, never opened (an open would wait for a reader).
TEST(AtomicWrite, ALinkOrFifoAtTheTargetIsReplacedNotFollowed) {
  for (const bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "FIFO" : "link");
    TempDir dir;
    WriteFileText(dir / "victim", "keep");
    if (fifo) {
      ASSERT_EQ(::mkfifo((dir / "target").c_str(), 0600), 0);
    } else {
      ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / "target").c_str()), 0);
    }
    ASSERT_TRUE(AtomicWrite(dir / "target", "fresh"));
    struct stat st {};
    // stat would not do here: if the old link had stayed, it would follow it to the victim, a
    // regular file, and the check would pass.
    ASSERT_EQ(::lstat((dir / "target").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(ReadFileText(dir / "target"), "fresh");
    EXPECT_EQ(ReadFileText(dir / "victim"), "keep");
  }
}

// Whether only root may change a path: the table plants a link, another
// owner or a mode at each level of "<tmp>/a/b/file" (root's, 0755 folders,
// a 0644 file) and expects the first problem from the top down.
TEST(CheckRootOnly, LinksOwnersAndModesAtEachLevel) {
  if (::geteuid() != 0) GTEST_SKIP() << "owners change only as root";
  using Problem = RootOnlyFinding::Problem;
  // The defaults describe a row that passes: the regular file "a/b/file", no accepted link and no
  // problem. Rows that expect a problem also say at which level it is found and whether that level
  // is the target itself.
  struct Case {
    const char* what;
    std::function<void(const std::string& base)> plant;
    std::string path = "a/b/file";  // below the base
    bool folder = false;
    std::string accepted_link = "";  // below the base
    Problem want = Problem::none;
    std::string at = "";  // below the base
    bool at_target = false;
  };
  auto chown_to = [](const std::string& rel, uid_t uid) {
    // The name and the uid are copied into the returned function, because the parameters are gone
    // by the time the row runs it. A failed ASSERT in there returns from that function only, and
    // the row carries on to its check. lchown acts on a link itself, not on what it leads to.
    return [rel, uid](const std::string& base) { ASSERT_EQ(::lchown((base + "/" + rel).c_str(), uid, uid), 0); };
  };
  auto chmod_to = [](const std::string& rel, mode_t mode) {
    return [rel, mode](const std::string& base) { ASSERT_EQ(::chmod((base + "/" + rel).c_str(), mode), 0); };
  };
  // "a" becomes a link to a good copy of itself, "real".
  auto a_as_link = [](const std::string& base) {
    ASSERT_EQ(::rename((base + "/a").c_str(), (base + "/real").c_str()), 0);
    // The link is relative, so it resolves beside itself, inside the base folder.
    ASSERT_EQ(::symlink("real", (base + "/a").c_str()), 0);
  };
  // A sticky bit excuses a folder that all may write only when it lies above the target. Mode
  // 01777 on "a/b" is accepted for "a/b/file" but reported when "a/b" itself is asked for, and a
  // file gets no such pass either.
  const Case cases[] = {
      {"all root's, writable by root only", nullptr},
      {"the file another account's", chown_to("a/b/file", 12345), "a/b/file", false, "", Problem::not_root_owned,
       "a/b/file", true},
      {"the file group-writable", chmod_to("a/b/file", 0664), "a/b/file", false, "", Problem::writable_by_others,
       "a/b/file", true},
      {"the file sticky and writable by all: no pass for a file", chmod_to("a/b/file", 01666), "a/b/file", false, "",
       Problem::writable_by_others, "a/b/file", true},
      {"the file a link to a good file",
       [](const std::string& base) {
         // The good file stays in the same folder under another name, so the link itself is the
         // only thing left to object to.
         ASSERT_EQ(::rename((base + "/a/b/file").c_str(), (base + "/a/b/good").c_str()), 0);
         ASSERT_EQ(::symlink("good", (base + "/a/b/file").c_str()), 0);
       },
       "a/b/file", false, "", Problem::link, "a/b/file", true},
      {"the file missing", [](const std::string& base) { ASSERT_EQ(::unlink((base + "/a/b/file").c_str()), 0); },
       "a/b/file", false, "", Problem::cannot_inspect, "a/b/file", true},
      {"a folder where a file is asked for", nullptr, "a/b", false, "", Problem::wrong_type, "a/b", true},
      {"the folder asked for", nullptr, "a/b", true},
      {"the folder asked for sticky and writable by all", chmod_to("a/b", 01777), "a/b", true, "",
       Problem::writable_by_others, "a/b", true},
      {"the folder above another account's", chown_to("a/b", 12345), "a/b/file", false, "", Problem::not_root_owned,
       "a/b", false},
      {"the folder above group-writable", chmod_to("a/b", 0775), "a/b/file", false, "", Problem::writable_by_others,
       "a/b", false},
      {"the folder above writable by all but sticky", chmod_to("a/b", 01777)},
      {"the top folder writable by others", chmod_to("a", 0757), "a/b/file", false, "", Problem::writable_by_others, "a",
       false},
      {"the top folder another account's though the one below is fine", chown_to("a", 12345), "a/b/file", false, "",
       Problem::not_root_owned, "a", false},
      {"a file where a folder above should be",
       [](const std::string& base) {
         // The real folder is moved out of the way and a file takes its name. The finding must
         // name "a/b" as the wrong type, not report the file below it as missing.
         ASSERT_EQ(::rename((base + "/a/b").c_str(), (base + "/b.moved").c_str()), 0);
         WriteFileText(base + "/a/b", "not a folder");
       },
       "a/b/file", false, "", Problem::wrong_type, "a/b", false},
      {"the top folder a link", a_as_link, "a/b/file", false, "", Problem::link, "a", false},
      {"the top folder a link the caller accepts", a_as_link, "a/b/file", false, "a"},
      {"another link accepted, not this one", a_as_link, "a/b/file", false, "a/b", Problem::link, "a", false},
      {"the accepted link another account's",
       [&](const std::string& base) {
         // Only the link changes owner; the folder it leads to stays root's. Accepting a link does
         // not waive the check of who owns it.
         a_as_link(base);
         ASSERT_EQ(::lchown((base + "/a").c_str(), 12345, 12345), 0);
       },
       "a/b/file", false, "a", Problem::not_root_owned, "a", false},
      {"the accepted link leads where others may write",
       [&](const std::string& base) {
         // The expected place is "real/b" and not "a/b": behind an accepted link the check goes on
         // along the path the link leads to, and reports in those terms.
         a_as_link(base);
         ASSERT_EQ(::chmod((base + "/real/b").c_str(), 0777), 0);
       },
       "a/b/file", false, "a", Problem::writable_by_others, "real/b", false},
      {"a second link behind the accepted one",
       [&](const std::string& base) {
         // Accepting "a" covers that one link. The second, from "real/b" to "b2", is reported
         // although the folder at its end is good.
         a_as_link(base);
         ASSERT_EQ(::rename((base + "/real/b").c_str(), (base + "/b2").c_str()), 0);
         ASSERT_EQ(::symlink((base + "/b2").c_str(), (base + "/real/b").c_str()), 0);
       },
       "a/b/file", false, "a", Problem::link, "real/b", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string base = dir.path();
    ASSERT_EQ(::mkdir((base + "/a").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((base + "/a/b").c_str(), 0755), 0);
    WriteFileText(base + "/a/b/file", "program");
    // Sets 0644 whatever the umask was when the file was written, so that each row starts from the
    // same good tree.
    ASSERT_EQ(::chmod((base + "/a/b/file").c_str(), 0644), 0);
    if (c.plant) c.plant(base);
    RootOnlyOptions options;
    options.folder = c.folder;
    // Left at its default in rows without an accepted link; joining the empty name would pass the
    // base folder with a trailing slash.
    if (!c.accepted_link.empty()) options.accepted_link = base + "/" + c.accepted_link;
    const std::string path = base + "/" + c.path;
    const RootOnlyFinding found = CheckRootOnly(path, options);
    EXPECT_EQ(found.problem, c.want) << DescribeRootOnly(found, path);
    if (c.want == Problem::none) {
      struct stat st {};
      // stat follows links, so in the row with the accepted link the inode must be that of the
      // file under "real", not of anything on the way.
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      EXPECT_EQ(found.st.st_ino, st.st_ino) << "the stat of what the path names";
      EXPECT_TRUE(DescribeRootOnly(found, path).empty());
    } else {
      EXPECT_EQ(found.at, base + "/" + c.at);
      EXPECT_EQ(found.is_target, c.at_target);
      EXPECT_FALSE(DescribeRootOnly(found, path).empty());
    }
  }
}

TEST(MakeDirectories, CreatesTheChainAndNamesTheFolderThatFailed) {
  TempDir dir;
  {
    // Lets 0750 through uncut; a umask of 077, for instance, would make it 0700.
    ScopedUmask mask(0);
    ASSERT_TRUE(MakeDirectories(dir / "a/b/c", 0750));
  }
  EXPECT_EQ(ModeOf(dir / "a"), 0750u);
  EXPECT_EQ(ModeOf(dir / "a/b/c"), 0750u);
  // A trailing slash is accepted, and a folder already there keeps its mode: 0700 is asked for,
  // but the check below still finds 0750.
  EXPECT_TRUE(MakeDirectories(dir / "a/b/c/", 0700));  // all there: nothing to do
  EXPECT_EQ(ModeOf(dir / "a/b/c"), 0750u);

  WriteFileText(dir / "a/file", "x");
  EXPECT_TRUE(MakeDirectories(dir / "a/file", 0755));  // an existing entry counts as done
  std::string failed;
  // "a/file" exists and is passed over, then creating "d" inside it fails with ENOTDIR because it
  // is no folder. The name handed back is that of the first folder that could not be made, not the
  // full path asked for.
  const bool made = MakeDirectories(dir / "a/file/d/e", 0755, &failed);
  const int error = errno;
  EXPECT_FALSE(made);
  EXPECT_EQ(error, ENOTDIR);
  EXPECT_EQ(failed, dir / "a/file/d");

  // An empty path is a failure, not a chain with nothing to do.
  EXPECT_FALSE(MakeDirectories("", 0755, &failed));
}

TEST(ReadWholeFile, ReadsBytesUpToTheCap) {
  TempDir dir;
  // The length is given because a plain C string would end at the NUL. It is 3 + 1 + 4 + 1 = 9
  // bytes, so the file holds 40009.
  const std::string bytes = std::string("nul\0byte\xff", 9) + std::string(40000, 'z');  // several reads
  WriteFileText(dir / "f", bytes);
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
  // Nobody ever opens the other end: a blocking open would wait for ever.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    std::string path;
    size_t cap;
    bool ok;
  };
  // The cap is inclusive: 40009 reads the whole file, while 40008 is a failure and not a shortened
  // read.
  const Case cases[] = {
      {dir / "f", SIZE_MAX, true},
      {dir / "f", bytes.size(), true},
      {dir / "f", bytes.size() - 1, false},
      {dir / "missing", SIZE_MAX, false},
      {dir / "folder", SIZE_MAX, false},
      {dir / "fifo", SIZE_MAX, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " cap " + std::to_string(c.cap));
    std::string out = "junk";
    EXPECT_EQ(ReadWholeFile(c.path, out, c.cap), c.ok);
    // A failed read must leave the output empty, neither the old "junk" nor the part read before
    // the cap was passed.
    EXPECT_EQ(out, c.ok ? bytes : "");
  }
}

// Neither a read nor a write open waits on what is not a regular file, and
// the refusal says what was found.
TEST(OpenRegularFile, RefusesWhatIsNotARegularFileAtOnce) {
  TempDir dir;
  WriteFileText(dir / "file", "x");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
  ASSERT_EQ(::symlink((dir / "file").c_str(), (dir / "link").c_str()), 0);
  struct Case {
    std::string name;
    int flags;
    int want_errno;  // 0: opens
    const char* want_why;
  };
  // A link is followed unless the caller passes O_NOFOLLOW. Opening a FIFO without a reader for
  // writing would block, or give ENXIO with O_NONBLOCK, yet both FIFO rows want the same EINVAL
  // and text. For a missing file the reason is the system's own message.
  const Case cases[] = {
      {"file", O_RDONLY, 0, ""},
      {"file", O_WRONLY | O_APPEND, 0, ""},
      {"link", O_RDONLY, 0, ""},
      {"link", O_RDONLY | O_NOFOLLOW, ELOOP, "is a symbolic link"},
      {"fifo", O_RDONLY, EINVAL, "is a FIFO, not a regular file"},
      {"fifo", O_WRONLY | O_APPEND | O_CREAT, EINVAL, "is a FIFO, not a regular file"},
      {"folder", O_RDONLY, EISDIR, "is a folder, not a regular file"},
      {"missing", O_RDONLY, ENOENT, "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " flags " + std::to_string(c.flags));
    std::string why;
    errno = 0;
    // The mode matters only where O_CREAT creates something. The one row with that flag names the
    // existing FIFO, so no row here makes a new file.
    const int fd = OpenRegularFile(dir / c.name, c.flags, 0600, &why);
    const int error = errno;
    if (c.want_errno == 0) {
      EXPECT_GE(fd, 0) << why;
      if (fd >= 0) ::close(fd);
      // After a success errno has no defined meaning, so the checks below are for refusals only.
      continue;
    }
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(error, c.want_errno);
    EXPECT_EQ(why, c.want_why);
  }
}

}  // namespace
}  // namespace vantorell::fs
