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
  ASSERT_TRUE(EnsurePrivateFolder(events, &error)) << error;
  struct stat st {};
  ASSERT_EQ(::stat(events.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, RequiredPrivateFolderOwner());

  ASSERT_EQ(::chmod(events.c_str(), 0777), 0);  // an existing folder is narrowed
  ASSERT_TRUE(EnsurePrivateFolder(events, &error));
  ASSERT_EQ(::stat(events.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  const std::string link = t.path() + "/container/status";
  ASSERT_EQ(::symlink(t.path().c_str(), link.c_str()), 0);
  EXPECT_FALSE(EnsurePrivateFolder(link, &error));
  const std::string file = t.path() + "/container/file";
  ::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0600));
  EXPECT_FALSE(EnsurePrivateFolder(file, &error));
}
