// The resolved addresses kept across restarts: what is written reads back
// whole, entries that are no address are left out, and a file that cannot
// be trusted or parsed gives nothing (a damaged one is set aside, never
// read as "no addresses" and written over).
#include "daemon/applist/kept_address_sets.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/files.h"

namespace vantorell::applist {
namespace {

using testsupport::ReadFileText;
using testsupport::WriteFileText;

// The sets come back whole, and so does what the state left out of each:
// without it a cut set would be taken for all its name resolves to.
TEST(KeptAddressSets, WrittenSetsReadBackWhole) {
  testsupport::TempDir dir;
  const std::string path = dir / "resolved_addresses.json";
  const AddressSets sets = {{"a.example", {{"192.0.2.1", AF_INET}, {"2001:db8::1", AF_INET6}}},
                            {"quote\"d.example", {{"198.51.100.7", AF_INET}}},
                            {"empty.example", {}}};
  std::string error;
  ASSERT_TRUE(WriteKeptAddressSets(path, sets, {{"a.example", 7}, {"empty.example", 3}}, error)) << error;
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const KeptAddressSetsRead read = ReadKeptAddressSets(path);
  ASSERT_EQ(read.outcome, KeptAddressSetsRead::Outcome::kRead) << read.error;
  AddressSets expected = sets;
  expected.erase("empty.example");
  EXPECT_EQ(read.parse.sets, expected);
  EXPECT_EQ(read.parse.left_out, (LeftOutCounts{{"a.example", 7}}));
  EXPECT_EQ(read.parse.skipped, 0u);
}

// Entries that are no address of the family they name are left out, one by
// one; the rest of the host's set stays.
TEST(KeptAddressSets, EntriesThatAreNoAddressAreLeftOut) {
  const std::string text = std::string(R"({"hosts":{"a.example":[)") +
                           R"({"family":2,"address":"192.0.2.1"},)"
                           R"({"family":2,"address":"2001:db8::1"},)"            // the wrong family
                           R"({"family":10,"address":"not an address"},)"
                           R"({"family":99,"address":"192.0.2.2"},)"             // no family the resolver reports
                           R"({"family":"2","address":"192.0.2.3"},)"
                           R"({"address":"192.0.2.4"},)"
                           R"("192.0.2.5"],)"
                           R"("b.example":"192.0.2.6",)"                         // no list
                           R"("c.example":[{"family":2,"address":"nope"}]},)"
                           R"("left_out":{"a.example":-1,"c.example":5}})";  // no count: cut, size unknown; no set
  const AddressSetsParse parsed = ParseAddressSets(text);
  ASSERT_TRUE(parsed.ok) << parsed.error;
  EXPECT_EQ(parsed.sets, (AddressSets{{"a.example", {{"192.0.2.1", AF_INET}}}}));
  // The set is short of the 6 entries that did not read and of a count of
  // unknown size (1): cut until the name answers again.
  EXPECT_EQ(parsed.left_out, (LeftOutCounts{{"a.example", 7}}));
  EXPECT_EQ(parsed.left_out_unreadable, 1u);
  EXPECT_EQ(parsed.skipped, 9u);
  // Counts that are no object: every kept name is cut, by how much unknown.
  const AddressSetsParse whole = ParseAddressSets(R"({"hosts":{"a.example":[{"family":2,"address":"192.0.2.1"}]},)"
                                                  R"("left_out":[3]})");
  EXPECT_EQ(whole.left_out, (LeftOutCounts{{"a.example", 1}}));
  EXPECT_FALSE(whole.left_out_absent);
  EXPECT_TRUE(ParseAddressSets(R"({"hosts":{}})").left_out_absent);
}

// A file that is not this daemon's to trust is refused and left as it is;
// one that does not parse is set aside with its text; neither gives an
// address. No file at all is only missing.
TEST(KeptAddressSets, UntrustedOrDamagedFilesGiveNothingAndAreSetAside) {
  testsupport::TempDir dir;
  const std::string path = dir / "resolved_addresses.json";
  EXPECT_EQ(ReadKeptAddressSets(path).outcome, KeptAddressSetsRead::Outcome::kMissing);

  const std::string good = SerializeAddressSets({{"a.example", {{"192.0.2.1", AF_INET}}}});
  WriteFileText(path, good);
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  KeptAddressSetsRead read = ReadKeptAddressSets(path);
  EXPECT_EQ(read.outcome, KeptAddressSetsRead::Outcome::kRefused);
  EXPECT_NE(read.error.find("writable by others"), std::string::npos) << read.error;
  EXPECT_TRUE(read.parse.sets.empty());
  // Not believed, and not lost either: the next write cannot go over it.
  ASSERT_FALSE(read.aside.empty());
  EXPECT_EQ(ReadFileText(read.aside), good);
  EXPECT_FALSE(std::filesystem::exists(path));

  std::filesystem::create_symlink(dir / "elsewhere.json", path);
  WriteFileText(dir / "elsewhere.json", good);
  EXPECT_EQ(ReadKeptAddressSets(path).outcome, KeptAddressSetsRead::Outcome::kRefused);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(ReadFileText(dir / "elsewhere.json"), good);

  for (const char* damaged : {R"({"hosts":{"a.example":[{"fam)", "[]",
                              R"({"hosts":[]})"}) {
    SCOPED_TRACE(damaged);
    WriteFileText(path, damaged);
    ::chmod(path.c_str(), 0600);
    read = ReadKeptAddressSets(path);
    EXPECT_EQ(read.outcome, KeptAddressSetsRead::Outcome::kDamaged);
    EXPECT_TRUE(read.parse.sets.empty());
    ASSERT_FALSE(read.aside.empty());
    EXPECT_EQ(ReadFileText(read.aside), damaged);
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

}  // namespace
}  // namespace vantorell::applist
