/*
 * Tests two helpers: one turns an app group name into a folder path under the root taken from an
 * environment variable, the other creates a private folder or narrows an existing one. Each test
 * works in a scratch folder that is removed at scope end. The folder tests read mode and owner
 * back with stat after the call, so they check the file system and not only the return value.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/app_group/app_group_container.h"
#include "tests/support/files.h"

using namespace vantorell::mac;


TEST(AppGroupContainer, ResolvesUnderTheRoot) {
  testsupport::TempDir t(testsupport::ScratchPath("appgroup."));
  ::setenv("VANTORELL_ROOT", t.path().c_str(), 1);
  EXPECT_EQ(ContainerPathForSecurityApplicationGroup(kNetfilterAppGroup),
            t.path() + "/var/root/Library/Group Containers/group.Q8MD4T7HXN.orvane.netfilter");
  EXPECT_FALSE(ContainerPathForSecurityApplicationGroup(""));
  EXPECT_FALSE(ContainerPathForSecurityApplicationGroup("../etc"));
  ::unsetenv("VANTORELL_ROOT");
}

TEST(AppGroupContainer, PrivateFolders) {
  testsupport::TempDir t(testsupport::ScratchPath("appgroup."));
  const std::string events = t.path() + "/container/events";
  std::string error;
  // Neither container nor events exists yet, so one call has to create both levels.
  ASSERT_TRUE(EnsurePrivateFolder(events, &error)) << error;
  struct stat st {};
  ASSERT_EQ(::stat(events.c_str(), &st), 0);
  // The mask keeps the set-id and sticky bits as well, so a folder with one of them set would not
  // compare equal to 0700.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, RequiredPrivateFolderOwner());

  ASSERT_EQ(::chmod(events.c_str(), 0750), 0);  // one's own private folder is narrowed
  ASSERT_TRUE(EnsurePrivateFolder(events, &error));
  ASSERT_EQ(::stat(events.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  const std::string link = t.path() + "/container/status";
  // The link's target is an existing folder, so a check that followed the link would see a
  // directory.
  ASSERT_EQ(::symlink(t.path().c_str(), link.c_str()), 0);
  EXPECT_FALSE(EnsurePrivateFolder(link, &error));
  const std::string file = t.path() + "/container/file";
  ::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0600));
  EXPECT_FALSE(EnsurePrivateFolder(file, &error));
}

// A folder found in place that others may put things in, or another
// account's, is neither taken over nor used: its owner and mode stay.
TEST(AppGroupContainer, ASharedOrForeignFolderIsRefusedAndLeftAsItIs) {
  struct Case {
    const char* what;
    mode_t mode;
    uid_t owner;  // 0: this process's
    const char* error;
  };
  const Case cases[] = {
      {"sticky and open to all (as /tmp)", 01777, 0, "a shared folder (mode 01777)"},
      {"writable by others", 0757, 0, "a shared folder (mode 0757)"},
      {"another account's", 0755, 1000, "owned by uid 1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.owner != 0 && ::geteuid() != 0) continue;  // only root can give a folder away
    testsupport::TempDir t(testsupport::ScratchPath("appgroup."));
    const std::string folder = t.path() + "/cache";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // The umask reduces mkdir's mode, so chmod sets the exact bits: under umask 022, 0757 would
    // come out as 0755 and no longer be writable by others.
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    if (c.owner != 0) {
      ASSERT_EQ(::chown(folder.c_str(), c.owner, c.owner), 0);
    }
    struct stat before {};
    ASSERT_EQ(::stat(folder.c_str(), &before), 0);
    std::string error;
    // The third case already has the mode passed here, so its owner is what gets it refused.
    EXPECT_FALSE(EnsurePrivateFolder(folder, &error, 0755));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    struct stat after {};
    ASSERT_EQ(::stat(folder.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
  }
}
