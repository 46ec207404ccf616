// The update installer helper, run as the daemon runs it (LaunchInstallerHelper
// and ReapHelperIfExited) on a temporary VANTORELL_ROOT, with packages signed
// at test time.
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "daemon/update/installer_launcher.h"
#include "platform/installer/app_bundle.h"
#include "platform/installer/package_receipts.h"
#include "platform/package_signature/package_archive.h"
#include "shared/fs/make_directories.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/package_builder/package_builder.h"

namespace {

using namespace std::chrono_literals;
using testsupport::PackageContents;
using vantorell::pkg::EntryKind;

// The keys that the helper is to accept carry this team id; the stranger's key has it too and
// differs only in not being pinned.
constexpr char kTeam[] = "Q8MD4T7HXN";

class UpdateHelperTest : public ::testing::Test {
 protected:
  // Lays out the part of the tree that has to exist before a run: the pending folder for packages,
  // the Applications folder to install into, and the folder with the pinned key.
  void SetUp() override {
    ASSERT_TRUE(vantorell::fs::MakeDirectories(state_ + "/pending", 0700));
    ASSERT_TRUE(vantorell::fs::MakeDirectories(root_.path() + "/Applications", 0755));
    key_ = testsupport::GenerateSigningKey("release-1", "Brantova Release", kTeam);
    testsupport::PinKey(state_ + "/PackageKeys", key_);
  }

  // Writes the package into the pending folder and returns its path. The helper removes a package
  // it has dealt with, so each further run needs a new one, unless the run before gave up on the
  // lock.
  std::string Package(const std::string& version, const testsupport::SigningKey& key,
                      const std::vector<testsupport::PackageItem>& extra = {}) {
    PackageContents spec;
    spec.version = version;
    spec.payload = testsupport::BundlePayload(version);
    spec.payload.insert(spec.payload.end(), extra.begin(), extra.end());
    std::string path = state_ + "/pending/" + version + ".pkg";
    testsupport::WritePackage(path, spec, key);
    return path;
  }

  static std::string Sha(const std::string& path) {
    std::string bytes = testsupport::ReadFileText(path);
    vantorell::pkg::Sha256 sha;
    sha.Update(bytes.data(), bytes.size());
    return sha.FinishHex();
  }

  // Runs the helper to its end; its exit status.
  int RunHelper(const std::string& pkg, const std::string& sha, const std::string& target,
                std::vector<std::string> env = {}) {
    // Sends the helper to the temporary tree instead of the real system. Added last to the
    // variables that the test passed in.
    env.push_back("VANTORELL_ROOT=" + root_.path());
    vantorell::update::HelperLaunchOptions options{HELPER_SCRIPT_PATH, env};
    auto launch = vantorell::update::LaunchInstallerHelper(pkg, sha, target, options);
    // Not an ASSERT, since gtest's fatal checks work only in functions that return void. After a
    // failed launch the status stays -1, which no caller expects.
    EXPECT_TRUE(launch.launched) << launch.error;
    int status = -1;
    // The launch does not wait for the child, so its end is polled for, as the daemon does. A
    // helper still running after 60 s also leaves the status at -1.
    EXPECT_TRUE(testsupport::PollUntil(
        [&] { return vantorell::update::ReapHelperIfExited(static_cast<long>(launch.pid), &status); }, 60s));
    return status;
  }

  // The lock test relies on a missing file reading as an empty string, which is how it shows that
  // no result was written.
  std::string Result() { return testsupport::ReadFileText(state_ + "/last_update_result.json"); }
  std::string Log() { return testsupport::ReadFileText(root_.path() + "/var/log/vantorell-update.log"); }
  // Empty when there is no bundle to read, which the failure cases use to show that nothing was
  // installed.
  std::optional<std::string> BundleVersion() {
    return vantorell::mac::ReadBundleVersion(root_.path() + "/Applications/Orvane.app/" +
                                             std::string(vantorell::mac::kEsInfoPlistInBundle));
  }
  // Records a version as installed without putting a bundle in place, so a test can pose an older
  // or newer install cheaply.
  void Receipt(const std::string& version) {
    vantorell::mac::WriteReceipt(root_.path() + "/var/db/receipts",
                                 {"com.brantova.orvane.didizode", version, 1}, nullptr);
  }

  // Result JSON with the time replaced by N.
  static std::string WithoutTime(std::string json) {
    // The time runs from after the five characters of "at": to the next comma, so
    // "at":1234,"version" becomes "at":N,"version". If either mark is missing, the text is
    // returned unchanged and the caller's comparison shows it.
    size_t at = json.find("\"at\":");
    size_t end = json.find(',', at);
    if (at != std::string::npos && end != std::string::npos) json.replace(at + 5, end - at - 5, "N");
    return json;
  }

  testsupport::TempDir root_{"/tmp/ohelp."};
  // The space in this path also runs through the helper's handling of file names.
  std::string state_ = root_.path() + "/Library/Application Support/Orvane";
  testsupport::SigningKey key_;
};

TEST_F(UpdateHelperTest, InstallsAVerifiedPackageAndReportsIt) {
  // Somebody is signed in at the console.
  ASSERT_TRUE(vantorell::fs::MakeDirectories(root_.path() + "/dev", 0755));
  testsupport::WriteFileText(root_.path() + "/dev/console", "");
  // The owner of the console tells whether somebody is signed in, and an account other than root
  // counts as a user. Giving the file away needs root, so the test stops here without it.
  ASSERT_EQ(::chown((root_.path() + "/dev/console").c_str(), 65534, 65534), 0);
  std::string pkg = Package("1.4.0", key_);
  EXPECT_EQ(RunHelper(pkg, Sha(pkg), "1.4.0"), 0) << Log();
  // Compared whole, with the trailing newline; the reason is empty because somebody is there to be
  // found at the console.
  EXPECT_EQ(WithoutTime(Result()), "{\"status\":\"installed\",\"reason\":\"\",\"at\":N,\"version\":\"1.4.0\"}\n");
  EXPECT_EQ(BundleVersion(), "1.4.0");
  EXPECT_NE(::access(pkg.c_str(), F_OK), 0) << "the package is removed after use";
  EXPECT_NE(::access((state_ + "/update.lock.d").c_str(), F_OK), 0) << "the lock is released";
  struct stat st {};
  ASSERT_EQ(::stat((state_ + "/last_update_result.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The same version again: reported, not installed again.
  std::string again = Package("1.4.0", key_);
  // Without a console file nobody is signed in. The run still succeeds, and the reason field
  // carries the remark.
  ASSERT_EQ(::unlink((root_.path() + "/dev/console").c_str()), 0);
  EXPECT_EQ(RunHelper(again, Sha(again), "1.4.0"), 0) << Log();
  EXPECT_NE(Log().find("1.4.0 is already installed; reporting again"), std::string::npos);
  EXPECT_NE(Result().find("\"reason\":\"no_console_user: nobody is signed in"), std::string::npos) << Result();
  EXPECT_NE(::access(again.c_str(), F_OK), 0);
}

TEST_F(UpdateHelperTest, FailuresAreReportedAndChangeNothing) {
  // Has the right team but is never pinned, so only the missing pin can make it fail.
  auto stranger = testsupport::GenerateSigningKey("stranger", "Someone", kTeam);
  struct Case {
    const char* name;
    std::string pkg;
    std::string sha;  // "good": the package's own
    std::string target;
    std::string receipt;  // installed before, "" none
    const char* reason;
  };
  // An empty hash must count as a mismatch, not as "nothing to check". The escaping entry is
  // signed with the pinned key, so its path is the cause. In the last case 1.10.0 must rank above
  // 1.4.0 by number; compared as text it would rank below.
  std::vector<Case> cases = {
      {"wrong sha256", "", std::string(64, 'a'), "1.4.0", "", "sha_mismatch: the package sha256 is not the announced one"},
      {"empty sha256", "", "", "1.4.0", "", "sha_mismatch: the package sha256 is not the announced one"},
      {"unknown key", "stranger", "good", "1.4.0", "", "signature_bad: spctl rejected the package"},
      {"escaping entry", "evil", "good", "1.4.0", "", "signature_bad: spctl rejected the package"},
      {"other version inside", "1.5.0", "good", "1.4.0", "", "version_mismatch: the package is not the announced version"},
      {"newer installed", "", "good", "1.4.0", "1.10.0", "not_newer: a newer package is already installed on this device"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one tree, so a receipt must not carry over into the next one.
    testsupport::RemoveTree(root_.path() + "/var/db/receipts");
    if (!c.receipt.empty()) Receipt(c.receipt);
    std::string pkg;
    if (c.pkg == "stranger") {
      pkg = Package("1.4.0", stranger);
    } else if (c.pkg == "evil") {
      pkg = Package("1.4.0", key_, {{EntryKind::kFile, "../evil", 0644, "x"}});
    } else if (c.pkg == "1.5.0") {
      pkg = Package("1.5.0", key_);
    } else {
      pkg = Package("1.4.0", key_);
    }
    // Status 1 is a reported failure, distinct from 0 for success and from 99 for giving up on the
    // lock.
    EXPECT_EQ(RunHelper(pkg, c.sha == "good" ? Sha(pkg) : c.sha, c.target), 1) << Log();
    // The version reported is the announced one, even when the package holds 1.5.0.
    EXPECT_EQ(WithoutTime(Result()),
              std::string("{\"status\":\"failed\",\"reason\":\"") + c.reason + "\",\"at\":N,\"version\":\"1.4.0\"}\n");
    EXPECT_NE(::access(pkg.c_str(), F_OK), 0) << "the package is removed";
    EXPECT_FALSE(BundleVersion().has_value());
    // The -A option lists hidden names too, so a half-copied bundle under a temporary name would
    // also show.
    EXPECT_EQ(testsupport::RunProgram("/bin/ls", {"-A", root_.path() + "/Applications"}).out, "");
    // Where "../evil" would land if it were unpacked relative to Applications; the next check
    // covers a path stripped of its dots.
    EXPECT_NE(::access((root_.path() + "/evil").c_str(), F_OK), 0);
    EXPECT_NE(::access((root_.path() + "/Applications/evil").c_str(), F_OK), 0);
  }
}

TEST_F(UpdateHelperTest, LockHeldByALiveHelperGivesUpWithoutAResult) {
  std::string lock = state_ + "/update.lock.d";
  // The lock is a folder, and the owner file in it names the holder by pid and start time.
  ASSERT_EQ(::mkdir(lock.c_str(), 0700), 0);
  // This test is itself the live owner. The start time tells it from a later process with the same
  // pid; ps prints it in local time, so the zone is fixed to make the text comparable.
  std::string start = testsupport::RunProgram("/bin/ps", {"-o", "lstart=", "-p", std::to_string(::getpid())},
                                              {"TZ=UTC0"}).out;
  testsupport::WriteFileText(lock + "/owner", std::to_string(::getpid()) + "\n" + start);
  std::string pkg = Package("1.4.0", key_);
  // One second each for the whole wait and the poll keeps the test short.
  EXPECT_EQ(RunHelper(pkg, Sha(pkg), "1.4.0",
                      {"VANTORELL_UPDATE_LOCK_WAIT_SECONDS=1", "VANTORELL_UPDATE_LOCK_POLL_SECONDS=1"}),
            99);
  EXPECT_NE(Log().find("lock_held: " + lock + " still held after 1s; giving up on 1.4.0"), std::string::npos);
  EXPECT_EQ(Result(), "");
  EXPECT_EQ(::access(pkg.c_str(), F_OK), 0) << "the package stays for the next try";

  // The same lock, its owner gone and the folder older than a minute: stale.
  testsupport::WriteFileText(lock + "/owner", "999999999\nnever\n");
  // 120 s back, twice the minute that a lock without an owner must reach before it is removed.
  struct timeval old[2] = {{::time(nullptr) - 120, 0}, {::time(nullptr) - 120, 0}};
  // Set after the owner file is written, since creating an entry in the folder would renew its
  // time.
  ASSERT_EQ(::utimes(lock.c_str(), old), 0);
  // Runs with the package that the first try left in place.
  EXPECT_EQ(RunHelper(pkg, Sha(pkg), "1.4.0"), 0) << Log();
  EXPECT_NE(Log().find("removed a stale lock " + lock), std::string::npos);
}

// The helper runs as root, and so do the tools it runs from its own folder:
// when the script or one of them is a file someone else could have written
// (or could swap, through a folder on its path), or one reached through a
// link, nothing is run.
TEST(UpdateHelperLaunch, RunsOnlyAHelperThatNobodyElseCouldHaveWritten) {
  struct Case {
    const char* name;
    // Damages one thing in an otherwise sound setup, so that the refusal can have only that cause.
    std::function<void(const std::string& folder, const std::string& script)> spoil;
    const char* error;  // empty: the helper runs
  };
  // The sticky folder passes although others may write there, because the sticky bit keeps them
  // from renaming or removing files they do not own. The texts are parts of the expected message,
  // not the whole of it.
  const Case cases[] = {
      {"sound", [](const std::string&, const std::string&) {}, ""},
      {"group-writable", [](const std::string&, const std::string& s) { ::chmod(s.c_str(), 0775); },
       "is writable by others"},
      {"world-writable", [](const std::string&, const std::string& s) { ::chmod(s.c_str(), 0757); },
       "is writable by others"},
      {"link",
       [](const std::string& folder, const std::string& s) {
         ::rename(s.c_str(), (folder + "/real").c_str());
         // The link leads to the very same sound script, so the link alone is what must be
         // refused.
         ASSERT_EQ(::symlink((folder + "/real").c_str(), s.c_str()), 0);
       },
       "is a symbolic link"},
      {"folder", [](const std::string&, const std::string& s) {
         ::unlink(s.c_str());
         ::mkdir(s.c_str(), 0755);
       },
       "is not a regular file"},
      {"missing", [](const std::string&, const std::string& s) { ::unlink(s.c_str()); },
       "vantorell-update-helper not found"},
      {"a tool others may write",
       [](const std::string& folder, const std::string&) { ::chmod((folder + "/orvane-installer").c_str(), 0666); },
       "orvane-installer may be changed by others than root: "},
      {"a tool a link",
       [](const std::string& folder, const std::string&) {
         const std::string tool = folder + "/orvane-pkgutil";
         ::rename(tool.c_str(), (tool + ".real").c_str());
         // The tools are checked before the launch as well, although it is the script that would
         // run them.
         ASSERT_EQ(::symlink((tool + ".real").c_str(), tool.c_str()), 0);
       },
       "orvane-pkgutil is a symbolic link"},
      {"a tool missing", [](const std::string& folder, const std::string&) {
         ::unlink((folder + "/orvane-bundle-version").c_str());
       },
       "orvane-bundle-version not found"},
      {"open folder", [](const std::string& folder, const std::string&) { ::chmod(folder.c_str(), 0777); },
       "is writable by others"},
      {"sticky folder", [](const std::string& folder, const std::string&) { ::chmod(folder.c_str(), 01777); }, ""},
      // Whoever may write any folder above may swap the whole folder.
      {"open folder further up",
       [](const std::string& folder, const std::string&) {
         ::chmod(folder.substr(0, folder.rfind('/')).c_str(), 0777);
       },
       "is writable by others"},
      {"the folder a link",
       [](const std::string& folder, const std::string&) {
         // Moves the whole folder and puts a link in its place. Script and tools are unchanged, so
         // the path to them is the only thing wrong.
         ASSERT_EQ(::rename(folder.c_str(), (folder + ".real").c_str()), 0);
         ASSERT_EQ(::symlink((folder + ".real").c_str(), folder.c_str()), 0);
       },
       "is a symbolic link"},
      {"stranger's file",
       [](const std::string&, const std::string& s) {
         // Only root can give a file away; for other users the loop below skips this case.
         if (::geteuid() == 0) {
           ASSERT_EQ(::chown(s.c_str(), 65534, 65534), 0);
         }
       },
       "is not root's (owner 65534"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "stranger's file" && ::geteuid() != 0) continue;
    // A new folder for each case, so no damage carries over.
    testsupport::TempDir dir{"/tmp/ohlaunch."};
    const std::string folder = dir.path() + "/bin";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string script = folder + "/vantorell-update-helper";
    // Script and tools do nothing but create this file, so its absence proves that none of them
    // ran.
    const std::string ran = dir.path() + "/ran";
    testsupport::WriteFileText(script, "#!/bin/sh\n: > '" + ran + "'\n");
    // Set explicitly, so that the mode does not depend on the umask of the test run.
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    for (const char* tool : {"orvane-pkgutil", "orvane-pkgverify", "orvane-installer", "orvane-bundle-version"}) {
      testsupport::WriteFileText(folder + "/" + tool, "#!/bin/sh\n: > '" + ran + "'\n");
      ASSERT_EQ(::chmod((folder + "/" + tool).c_str(), 0755), 0);
    }
    c.spoil(folder, script);
    // A failed ASSERT inside a spoil function returns only from that function, so it has to be
    // checked here before the launch.
    if (HasFatalFailure()) return;

    vantorell::update::HelperLaunchOptions options{script, {}};
    // The package does not exist and the hash is no real one, yet the sound case starts: the
    // launcher judges the helper, not the package.
    auto launch = vantorell::update::LaunchInstallerHelper(dir.path() + "/x.pkg", "00", "1.4.0", options);
    if (std::string(c.error).empty()) {
      ASSERT_TRUE(launch.launched) << launch.error;
      int status = -1;
      // The helper has to end before its mark is looked for, or the check could come too early.
      // Reaping it also leaves no zombie behind.
      EXPECT_TRUE(testsupport::PollUntil(
          [&] { return vantorell::update::ReapHelperIfExited(static_cast<long>(launch.pid), &status); }, 30s));
      EXPECT_EQ(status, 0);
      EXPECT_EQ(::access(ran.c_str(), F_OK), 0);
    } else {
      EXPECT_FALSE(launch.launched);
      EXPECT_NE(launch.error.find(c.error), std::string::npos) << launch.error;
      EXPECT_NE(::access(ran.c_str(), F_OK), 0) << "the helper ran";
    }
    ::chmod(folder.c_str(), 0755);
  }
}

TEST(UpdateHelperReap, ReportsExitSignalAndStrangers) {
  // Sleeps far longer than the first check takes, so the child is surely still running then.
  testsupport::SpawnSpec sleeper;
  sleeper.args = {"/bin/sleep", "30"};
  pid_t child = testsupport::SpawnChild(sleeper);
  ASSERT_GT(child, 0);
  int status = 0;
  EXPECT_FALSE(vantorell::update::ReapHelperIfExited(child, &status));
  ::kill(child, SIGKILL);
  // The kill returns before the child has ended, so the reaping is polled.
  ASSERT_TRUE(testsupport::PollUntil([&] { return vantorell::update::ReapHelperIfExited(child, &status); }, 10s));
  // A death by signal is given as a shell gives it: 128 + 9 = 137.
  EXPECT_EQ(status, 128 + SIGKILL);
  // True means there is nothing left to wait for, so a pid that is no longer a child also ends the
  // caller's polling, with -1 as the unknown status.
  EXPECT_TRUE(vantorell::update::ReapHelperIfExited(child, &status));
  EXPECT_EQ(status, -1) << "already reaped";
  // Pid 0 needs its own answer, as waitpid would take it to mean any child in the process group.
  EXPECT_TRUE(vantorell::update::ReapHelperIfExited(0, &status));
  // Without a package path nothing is launched, and the empty error keeps this apart from a failed
  // launch.
  auto none = vantorell::update::LaunchInstallerHelper("", "x", "1.4.0");
  EXPECT_FALSE(none.launched);
  EXPECT_EQ(none.error, "");
}

}  // namespace
