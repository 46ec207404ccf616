// The resolved addresses kept across restarts: what is written reads back
// whole, entries that are no address are left out, and a file that cannot
// be trusted or parsed is set aside (never read as "no addresses" and
// written over) while the copy the last write replaced stands in.
#include "daemon/applist/kept_address_sets.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "tests/support/files.h"

namespace vantorell::applist {
namespace {

using testsupport::ReadFileText;
using testsupport::WriteFileText;

// The sets come back whole, and so does what the state left out of each:
// without it a cut set would be taken for all its name resolves to. A name
// that lost every address comes back cut whole (never as a name not
// resolved yet), with whether that was for addresses that did not read; a
// name with neither addresses nor a cut is not written.
TEST(KeptAddressSets, WrittenSetsReadBackWhole) {
  testsupport::TempDir dir;
  const std::string path = dir / "resolved_addresses.json";
  const AddressSets sets = {{"a.example", {{"192.0.2.1", AF_INET}, {"2001:db8::1", AF_INET6}}},
                            {"quote\"d.example", {{"198.51.100.7", AF_INET}}},
                            {"empty.example", {}},
                            {"none.example", {}}};
  std::string error;
  fs::KeptFile writer(path, KeptAddressSetsFileOptions());
  ASSERT_TRUE(WriteKeptAddressSets(writer, sets, {{"a.example", 7}, {"empty.example", 3}},
                                   {"empty.example", "none.example"}, error))
      << error;
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  fs::KeptFile reader(path, KeptAddressSetsFileOptions());
  const KeptAddressSetsRead read = ReadKeptAddressSets(reader);
  ASSERT_TRUE(read.file.clean()) << read.file.Describe(path);
  ASSERT_EQ(read.file.source, fs::KeptFileRead::Source::kFile);
  AddressSets expected = sets;
  expected.erase("none.example");
  EXPECT_EQ(read.parse.sets, expected);
  EXPECT_EQ(read.parse.left_out, (LeftOutCounts{{"a.example", 7}, {"empty.example", 3}}));
  EXPECT_EQ(read.parse.unread_before, (LeftOutCounts{{"empty.example", 3}}));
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
                           R"("left_out":{"a.example":-1,"c.example":5}})";  // no count: cut, size unknown
  const AddressSetsParse parsed = ParseAddressSets(text);
  ASSERT_TRUE(parsed.ok) << parsed.error;
  // A name none of whose entries read stays, without addresses: cut by all
  // of them, never taken for a name that has none.
  // A set that is no list stays the same way.
  EXPECT_EQ(parsed.sets,
            (AddressSets{{"a.example", {{"192.0.2.1", AF_INET}}}, {"b.example", {}}, {"c.example", {}}}));
  // The set is short of the 6 entries that did not read and of a count of
  // unknown size (1): cut until the name answers again.
  EXPECT_EQ(parsed.left_out, (LeftOutCounts{{"a.example", 7}, {"b.example", 1}, {"c.example", 6}}));
  EXPECT_EQ(parsed.unread, (LeftOutCounts{{"a.example", 6}, {"b.example", 1}, {"c.example", 1}}));
  EXPECT_EQ(parsed.left_out_unreadable, 1u);
  EXPECT_EQ(parsed.skipped, 8u);
  // Counts that are no object: every kept name is cut, by how much unknown.
  const AddressSetsParse whole = ParseAddressSets(R"({"hosts":{"a.example":[{"family":2,"address":"192.0.2.1"}]},)"
                                                  R"("left_out":[3]})");
  EXPECT_EQ(whole.left_out, (LeftOutCounts{{"a.example", 1}}));
  EXPECT_FALSE(whole.left_out_absent);
  EXPECT_TRUE(ParseAddressSets(R"({"hosts":{}})").left_out_absent);
}

// A file that is not this daemon's to trust, or does not parse, is set
// aside with its bytes and the copy the last write replaced stands in: a
// host that no longer resolves keeps the addresses it had. One with
// entries that do not read is used (those entries count as cut) and set
// aside too. Nothing at all is only missing.
TEST(KeptAddressSets, AFileThatDoesNotReadIsSetAsideAndItsPreviousCopyStandsIn) {
  testsupport::TempDir dir;
  const std::string path = dir / "resolved_addresses.json";
  {
    fs::KeptFile nothing(path, KeptAddressSetsFileOptions());
    const KeptAddressSetsRead read = ReadKeptAddressSets(nothing);
    EXPECT_TRUE(read.file.missing);
    EXPECT_FALSE(read.parse.ok);
  }
  const AddressSets older = {{"a.example", {{"192.0.2.1", AF_INET}}}};
  const AddressSets newer = {{"a.example", {{"192.0.2.2", AF_INET}}}};
  const AddressSets partial = {{"a.example", {{"192.0.2.3", AF_INET}}}};
  struct Case {
    const char* what;
    std::function<void()> damage;
    AddressSets read;
    std::string aside;  // the bytes kept aside ("" for a link or a folder)
  };
  const std::string cut = R"({"hosts":{"a.example":[{"fam)";
  const std::string bad_entry = R"({"hosts":{"a.example":[{"family":2,"address":"192.0.2.3"},"192.0.2.4"]}})";
  const Case cases[] = {
      {"writable by others", [&] { ::chmod(path.c_str(), 0666); }, older, SerializeAddressSets(newer)},
      {"a link",
       [&] {
         WriteFileText(dir / "elsewhere.json", SerializeAddressSets(newer));
         std::filesystem::remove(path);
         std::filesystem::create_symlink(dir / "elsewhere.json", path);
       },
       older, ""},
      {"cut", [&] { WriteFileText(path, cut); }, older, cut},
      {"no hosts object", [&] { WriteFileText(path, R"({"hosts":[]})"); }, older, R"({"hosts":[]})"},
      {"an entry that is no address", [&] { WriteFileText(path, bad_entry); }, partial, bad_entry},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(dir.path());
    std::string error;
    {
      fs::KeptFile writer(path, KeptAddressSetsFileOptions());
      ASSERT_TRUE(WriteKeptAddressSets(writer, older, {}, {}, error)) << error;
      ASSERT_TRUE(WriteKeptAddressSets(writer, newer, {}, {}, error)) << error;
    }
    c.damage();
    fs::KeptFile file(path, KeptAddressSetsFileOptions());
    const KeptAddressSetsRead read = ReadKeptAddressSets(file);
    ASSERT_TRUE(read.parse.ok) << read.file.Describe(path);
    EXPECT_EQ(read.parse.sets, c.read);
    ASSERT_EQ(read.file.set_aside.size(), 1u) << read.file.Describe(path);
    const std::string aside = read.file.set_aside[0];
    if (!c.aside.empty()) {
      EXPECT_EQ(ReadFileText(aside), c.aside);
    }
    // The next write goes to a fresh file; what was set aside stays.
    ASSERT_TRUE(WriteKeptAddressSets(file, newer, {}, {}, error)) << error;
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(aside)));
    if (!c.aside.empty()) {
      EXPECT_EQ(ReadFileText(aside), c.aside);
    } else if (std::filesystem::exists(dir / "elsewhere.json")) {
      EXPECT_EQ(ReadFileText(dir / "elsewhere.json"), SerializeAddressSets(newer));  // nothing written through the link
    }
  }
}

}  // namespace
}  // namespace vantorell::applist
