/*
 * Checks how VANTORELL_ROOT moves built-in paths and the user's home folder under another root.
 * The variables are changed between calls and each answer must follow, so a value cached at first
 * use would fail here.
 */
#include "platform/fsroot/root_path.h"

#include <cstdlib>
#include <string>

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
  // A relative path is left alone even with a root set.
  EXPECT_EQ(ResolveBuiltinPath("relative/x"), "relative/x");
  ::setenv("VANTORELL_ROOT", "", 1);
  // An empty variable counts as unset.
  EXPECT_EQ(FileSystemRoot(), "/");
  ::unsetenv("VANTORELL_ROOT");
}

TEST(RootPath, TheUsersHomeFolderUnderTheRoot) {
  const char* saved = std::getenv("HOME");
  // Copied because the setenv calls below may invalidate the pointer getenv returned.
  const std::string home = saved ? saved : "";
  struct Case {
    const char* root;  // nullptr: unset
    const char* home;  // nullptr: unset
    const char* expect;
  } cases[] = {
      {nullptr, "/Users/ada/", "/Users/ada"},
      {"/tmp/r", "/Users/ada", "/tmp/r/Users/ada"},
      {"/tmp/r", nullptr, "/tmp/r/var/empty"},
      {"/tmp/r", "", "/tmp/r/var/empty"},
  };
  for (const Case& c : cases) {
    c.root ? ::setenv("VANTORELL_ROOT", c.root, 1) : ::unsetenv("VANTORELL_ROOT");
    c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
    EXPECT_EQ(UserHomeFolder(), c.expect) << (c.home ? c.home : "(unset)");
  }
  ::unsetenv("VANTORELL_ROOT");
  saved ? ::setenv("HOME", home.c_str(), 1) : ::unsetenv("HOME");
}

}  // namespace
}  // namespace vantorell::mac
