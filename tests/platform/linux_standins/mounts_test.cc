// The Linux mount event queue against the kernel's mount table: a tmpfs
// mounted in a private mount namespace of a child process, so nothing
// outside the child sees it.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/mounts/mount_lister.h"
#include "tests/support/files.h"

namespace {

using vantorell::mac::kVqMount;
using vantorell::mac::kVqUnmount;

// What the child found, as its exit code.
enum Outcome { kSeen = 0, kNoNamespace = 10, kNoQueue, kEarlyEvent, kNoMount, kNoEvent, kWrongFlags };

// In the child: a private namespace, a queue, a mount.
int MountAndWatch(const std::string& target) {
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return kNoNamespace;
  }
  auto queue = vantorell::mac::MakeSystemMountEventQueue();
  if (!queue->Open() || !queue->RegisterFsEvents()) return kNoQueue;
  if (!queue->Wait(0).fs_events.empty()) return kEarlyEvent;
  if (::mount("orvane-test", target.c_str(), "tmpfs", 0, "size=1m") != 0) return kNoMount;
  const auto wait = queue->Wait(30000);
  if (wait.fs_events.empty()) return kNoEvent;
  return wait.fs_events.front() == (kVqMount | kVqUnmount) ? kSeen : kWrongFlags;
}

TEST(LinuxMountEventQueue, AMountReportsAChangedMountTable) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting takes root";
  testsupport::TempDir dir;
  const std::string target = dir / "mnt";
  ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(MountAndWatch(target));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoNamespace) GTEST_SKIP() << "no private mount namespace here (unshare refused)";
  EXPECT_EQ(WEXITSTATUS(status), kSeen);
}

}  // namespace
