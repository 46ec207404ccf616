/*
 * Checks the registry that maps executable paths to signing identities, loaded from JSON text or
 * from a file. Text loads cover incomplete entries and malformed or too deeply nested input; file
 * loads cover permissions, links and folders. A load that fails leaves the registry empty, not
 * holding its earlier entries.
 */
#include "platform/codesign/signing_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/hostile_json.h"

namespace vantorell::mac {
namespace {

class SigningRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/orvane-sig-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  std::string Write(const std::string& name, const std::string& text, mode_t mode) {
    const std::string path = dir_ + "/" + name;
    // The stream creates the file under the process's umask, so the mode is set afterwards.
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
    return path;
  }
  std::string dir_;
};

// The third entry has no path to be looked up by, so it is skipped and two remain.
constexpr char kRegistry[] =
    R"({"identities":[{"path":"/usr/local/bin/tool","team_id":"T1","signing_id":"com.example.tool"},)"
    R"({"path":"/bin/sh","platform_binary":true},{"team_id":"no-path"}]})";

TEST_F(SigningRegistryTest, LooksUpEntriesAndIgnoresIncompleteOnes) {
  SigningIdentityRegistry r;
  ASSERT_TRUE(r.LoadText(kRegistry));
  EXPECT_EQ(r.size(), 2u);
  const auto tool = r.Lookup("/usr/local/bin/tool");
  ASSERT_TRUE(tool);
  EXPECT_EQ(tool->team_id, "T1");
  EXPECT_EQ(tool->signing_id, "com.example.tool");
  EXPECT_FALSE(tool->platform_binary);
  EXPECT_TRUE(r.Lookup("/bin/sh")->platform_binary);
  EXPECT_FALSE(r.Lookup("/usr/bin/other"));
  EXPECT_FALSE(r.LoadText("[1,2]"));
  // The two entries loaded earlier are gone after the failed load.
  EXPECT_EQ(r.size(), 0u);
  for (const auto& c : testsupport::HostileJsonCases()) {
    std::string error;
    EXPECT_FALSE(r.LoadText(c.text, &error)) << c.name;
    EXPECT_EQ(error.rfind("signing registry: JSON nested deeper than 512 levels at offset ", 0), 0u) << error;
  }
}

TEST_F(SigningRegistryTest, RefusesFilesOthersCouldWrite) {
  SigningIdentityRegistry r;
  std::string error;
  const auto ok = Write("ok.json", kRegistry, 0644);
  // Root ownership is demanded just when the test runs as root, since otherwise the file belongs
  // to the user running it.
  EXPECT_EQ(r.LoadFile(ok, &error, /*require_root_owner=*/::geteuid() == 0), true) << error;
  const auto writable = Write("w.json", kRegistry, 0666);
  ::chmod(writable.c_str(), 0666);
  EXPECT_FALSE(r.LoadFile(writable, &error, false));
  EXPECT_EQ(r.size(), 0u);
  const auto link = dir_ + "/link.json";
  ASSERT_EQ(::symlink(ok.c_str(), link.c_str()), 0);
  // The link's target loaded without trouble above, so the refusal is about the link itself.
  EXPECT_FALSE(r.LoadFile(link, &error, false));
  EXPECT_EQ(error, "signing registry is a symbolic link");
  EXPECT_FALSE(r.LoadFile(dir_, &error, false));
  EXPECT_FALSE(r.LoadFile(dir_ + "/missing.json", &error, false));
}

}  // namespace
}  // namespace vantorell::mac
