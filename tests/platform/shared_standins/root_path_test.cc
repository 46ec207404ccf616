#include "platform/fsroot/root_path.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace vantorell::mac {
namespace {

TEST(RootPath, ResolvesBuiltinPathsUnderTheRoot) {
  ::unsetenv("VANTORELL_ROOT");
  EXPECT_EQ(FileSystemRoot(), "/");
  EXPECT_EQ(ResolveBuiltinPath("/var/run/x"), "/var/run/x");
  ::setenv("VANTORELL_ROOT", "/tmp/r//", 1);
  EXPECT_EQ(FileSystemRoot(), "/tmp/r");
  EXPECT_EQ(ResolveBuiltinPath("/var/run/x"), "/tmp/r/var/run/x");
  EXPECT_EQ(ResolveBuiltinPath("relative/x"), "relative/x");
  ::setenv("VANTORELL_ROOT", "", 1);
  EXPECT_EQ(FileSystemRoot(), "/");
  ::unsetenv("VANTORELL_ROOT");
}

}  // namespace
}  // namespace vantorell::mac
