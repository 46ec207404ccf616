/*
 * Exercises budgeted file access, remote mount rules and account discovery, mostly against real
 * files. Such tests build a small tree under a FixtureRoot and pass its path to PosixFileAccess,
 * so "/Users/ann" means a folder inside that tree. OpenDir returns a handle whose Read and List
 * take relative names, and accesses given the same Budget draw on it together. Mount lists and
 * password records come from literal tables instead of the host. Cases that need files owned by
 * other uids are skipped unless run as root.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "daemon/aitools/accounts.h"
#include "daemon/aitools/file_access.h"
#include "fixture_root.h"

namespace vantorell::aitools {
namespace {

using aitools_test::FixtureRoot;
using aitools_test::IsRoot;

// Limits wide enough that a refusal in these tests comes from the rule under test and not from the
// budget.
Budget Roomy() { return Budget(2000, 4000, 33554432, 30000, 100663296); }

TEST(FileAccess, PathSplitting) {
  // The old entry shows that a successful split replaces the output: "/" succeeds with no parts at
  // all.
  std::vector<std::string> parts{"keep"};
  EXPECT_TRUE(SplitAbsolutePath("/", parts));
  EXPECT_TRUE(parts.empty());
  // The rejected paths include one with 65 components and one of 1025 characters, besides empty,
  // "." and ".." components.
  std::string deep;
  for (int i = 0; i < 65; ++i) deep += "/a";
  for (const std::string& bad : {std::string(""), std::string("//a"), std::string("/a//b"), std::string("/a/"),
                                 std::string("/a/./b"), std::string("/a/../b"), deep,
                                 "/" + std::string(1024, 'a')}) {
    EXPECT_FALSE(SplitAbsolutePath(bad, parts)) << bad;
  }
  // A failed relative split must leave the caller's parts as they were.
  parts = {"keep"};
  EXPECT_FALSE(SplitRelativePath("/abs", parts));
  EXPECT_FALSE(SplitRelativePath("", parts));
  EXPECT_EQ(parts, std::vector<std::string>{"keep"});
  EXPECT_TRUE(SplitRelativePath("a/b", parts));
  EXPECT_FALSE(PosixWalkablePath("/"));
  EXPECT_TRUE(PosixWalkablePath("/Users"));
  EXPECT_FALSE(PosixWalkablePath("work"));
}

TEST(FileAccess, LinksMissingFilesAndSizes) {
  FixtureRoot root;
  root.File("/d/real/conf.json", "secret");
  // Exactly 1048576 bytes can be read; the next file is one byte longer and must be refused as too
  // large.
  root.File("/d/exact", std::string(1048576, 'x'));
  root.File("/d/over", std::string(1048577, 'x'));
  ::symlink("real", root.Real("/d/linkdir").c_str());
  ::symlink("real/conf.json", root.Real("/d/link.json").c_str());
  root.File("/d/plainfile", "x");
  Budget budget = Roomy();
  PosixFileAccess fa(budget, RemoteMounts(), 10000, root.path());
  DirResult d = fa.OpenDir("/d", OwnerRule{OwnerKind::unchecked, 0});
  ASSERT_EQ(d.status, AccessStatus::ok);
  EXPECT_EQ(d.dir->Read("real/conf.json").content, "secret");
  // A link is refused both as a folder along the way and as the final name, even though both point
  // inside the same tree.
  for (const char* link : {"linkdir/conf.json", "link.json"}) {
    ReadResult r = d.dir->Read(link);
    EXPECT_EQ(r.status, AccessStatus::failed) << link;
    EXPECT_EQ(r.code, ErrCode::symlink) << link;
    EXPECT_TRUE(r.content.empty());
  }
  EXPECT_EQ(fa.OpenDir("/d/linkdir", OwnerRule{}).code, ErrCode::symlink);
  // A plain file where a folder is needed counts as absent, not as a failure. Reading a folder as
  // a file, below, is an error.
  EXPECT_EQ(fa.OpenDir("/d/plainfile", OwnerRule{}).status, AccessStatus::absent);
  EXPECT_EQ(d.dir->Read("plainfile/x").status, AccessStatus::absent);
  EXPECT_EQ(d.dir->Read("missing").status, AccessStatus::absent);
  EXPECT_EQ(d.dir->Read("real").code, ErrCode::unreadable);
  EXPECT_EQ(d.dir->Read("exact").content.size(), 1048576u);
  EXPECT_EQ(d.dir->Read("over").code, ErrCode::too_large);
  EXPECT_EQ(fa.OpenDir("/d", OwnerRule{}).status, AccessStatus::ok);
  // The mount is given as "/D" and the folder as "/d/real", so this covers case folding and
  // folders below a mount point.
  RemoteMounts mounts({"/D"});
  PosixFileAccess remote(budget, mounts, 10000, root.path());
  EXPECT_EQ(remote.OpenDir("/d/real", OwnerRule{}).code, ErrCode::remote_fs);
}

TEST(FileAccess, ListingsIncludeDotsAndAreCappedAndSorted) {
  FixtureRoot root;
  for (const char* n : {"b.json", "a.json", ".json", "c.txt"}) root.File(std::string("/l/") + n, "{}");
  Budget budget = Roomy();
  PosixFileAccess fa(budget, RemoteMounts(), 10000, root.path());
  DirResult d = fa.OpenDir("/l", OwnerRule{});
  ListResult all = d.dir->List("", "");
  EXPECT_EQ(all.names, (std::vector<std::string>{".", "..", ".json", "a.json", "b.json", "c.txt"}));
  // The file named just ".json" is left out: a name needs something before the suffix to match.
  ListResult json = d.dir->List("", ".json");
  EXPECT_EQ(json.names, (std::vector<std::string>{"a.json", "b.json"}));

  // The cap of 3 is below the six entries. Just the count is checked, because which names are met
  // first depends on the file system.
  PosixFileAccess small(budget, RemoteMounts(), 3, root.path());
  ListResult capped = small.OpenDir("/l", OwnerRule{}).dir->List("", "");
  EXPECT_EQ(capped.status, AccessStatus::ok);
  EXPECT_TRUE(capped.truncated);
  EXPECT_EQ(capped.names.size(), 3u);
}

// The budget covers one read. After that, even reopening a folder that worked before is refused,
// but a missing file is still reported as absent and not as a budget failure.
TEST(FileAccess, SpentBudgetRefusesEverythingAfter) {
  FixtureRoot root;
  root.File("/b/one", "1");
  root.File("/b/two", "2");
  Budget budget(1, 100, 1000, 30000, 1000);
  PosixFileAccess fa(budget, RemoteMounts(), 10000, root.path());
  DirResult d = fa.OpenDir("/b", OwnerRule{});
  EXPECT_EQ(d.dir->Read("one").status, AccessStatus::ok);
  EXPECT_EQ(d.dir->Read("two").code, ErrCode::budget);
  EXPECT_EQ(fa.OpenDir("/b", OwnerRule{}).code, ErrCode::budget);
  EXPECT_EQ(d.dir->Read("missing").status, AccessStatus::absent);
}

TEST(FileAccess, OwnerRules) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to chown fixture files to other uids";
  FixtureRoot root;
  root.File("/m/user-owned.json", "{}", 501);
  root.File("/m/root-owned.json", "{}", 0);
  root.Dir("/home/ann", 501);
  root.Dir("/home/ann/rootdir", 0);
  root.File("/home/ann/rootdir/f", "x", 501);
  root.Dir("/home/ann/bobdir", 502);
  root.File("/home/ann/bobdir/f", "x", 501);
  Budget budget = Roomy();
  PosixFileAccess fa(budget, RemoteMounts(), 10000, root.path());
  DirResult m = fa.OpenDir("/m", kRoot);
  EXPECT_EQ(m.dir->Read("user-owned.json").code, ErrCode::not_owned);
  EXPECT_EQ(m.dir->Read("root-owned.json").status, AccessStatus::ok);

  // With owner_leaf, a root-owned folder on the way to ann's file is accepted, but one owned by
  // 502 is not, although the file itself belongs to 501.
  OwnerRule ann{OwnerKind::owner_leaf, 501};
  DirResult home = fa.OpenDir("/home/ann", ann);
  ASSERT_EQ(home.status, AccessStatus::ok);
  EXPECT_EQ(home.dir->Read("rootdir/f").status, AccessStatus::ok);
  EXPECT_EQ(home.dir->Read("bobdir/f").code, ErrCode::not_owned);
  EXPECT_EQ(fa.OpenDir("/home/ann", OwnerRule{OwnerKind::owner_leaf, 502}).code, ErrCode::not_owned);
  // owner_path is stricter: the root-owned folder that owner_leaf let through is refused here as
  // well.
  EXPECT_EQ(fa.OpenDir("/home/ann/bobdir", OwnerRule{OwnerKind::owner_path, 501}).code, ErrCode::not_owned);
  EXPECT_EQ(fa.OpenDir("/home/ann/rootdir", OwnerRule{OwnerKind::owner_path, 501}).code, ErrCode::not_owned);
}

// A mount covers itself and whatever follows after a slash. "/Volumes/Shared" merely starts with
// the same letters as "/Volumes/Share", so it is not covered.
TEST(Mounts, CoversFoldsCaseAndStopsAtSlashes) {
  RemoteMounts m({"/Volumes/Share", "/Users/alice"});
  EXPECT_TRUE(m.Covers("/volumes/share"));
  EXPECT_TRUE(m.Covers("/Volumes/Share/x"));
  EXPECT_FALSE(m.Covers("/Volumes/Shared"));
  EXPECT_TRUE(m.Covers("/Users/alice"));
  EXPECT_FALSE(m.Covers("/Users/alice2"));
  EXPECT_TRUE(RemoteMounts({"/"}).Covers("/anything"));
  EXPECT_FALSE(RemoteMounts().Covers("/x"));
}

TEST(Mounts, RemotePointsFromTheMountList) {
  // The autofs record is flagged local but must still be listed as remote, so the type counts as
  // well as the flag.
  mac::FsStatRecord recs[3] = {{"/", "apfs", true}, {"/net", "autofs", true}, {"/Volumes/s", "nfs", false}};
  auto pts = RemoteMountPoints(recs, 3, 4);
  ASSERT_TRUE(pts);
  EXPECT_EQ(*pts, (std::vector<std::string>{"/net", "/Volumes/s"}));
  // Three records in a capacity of three are refused, since a full buffer cannot show whether more
  // mounts exist. A negative count fails too.
  EXPECT_FALSE(RemoteMountPoints(recs, 3, 3));
  EXPECT_FALSE(RemoteMountPoints(recs, -1, 3));

  // The root "/tmp/r" lies on the nfs mount "/tmp", the closest one above it, so that mount
  // becomes "/" and is not local. "/tmp/r/Users/x" loses the prefix; the ext4 and proc mounts drop
  // out.
  auto mapped = mac::MapMountsUnderRoot({{"/", "ext4"}, {"/tmp", "nfs"}, {"/tmp/r/Users/x", "cifs"}, {"/proc", "proc"}},
                                        "/tmp/r");
  ASSERT_EQ(mapped.size(), 2u);
  EXPECT_EQ(mapped[0].mount_on, "/");
  EXPECT_FALSE(mapped[0].local);
  EXPECT_EQ(mapped[1].mount_on, "/Users/x");
  EXPECT_TRUE(mac::IsNetworkFsType("fuse.sshfs"));
  EXPECT_FALSE(mac::IsNetworkFsType("fuse.portal"));
}

// Two accounts survive. The system folders and Guest are left out, the latter despite a matching
// record. Bob's recorded home is elsewhere, and carol's is a symlink whose target folder does not
// match her record.
TEST(Accounts, UsersFolderRules) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to chown fixture homes";
  FixtureRoot root;
  root.Account("ann", 501);
  root.Account("shared", 503);
  root.Dir("/Users/Shared", 0);
  root.Dir("/Users/Guest", 504);
  root.Dir("/Users/.localized", 0);
  root.Dir("/Users/bob", 505);  // database home elsewhere
  root.Dir("/Users/carol-real", 506);
  ::symlink("carol-real", root.Real("/Users/carol").c_str());
  root.Dir("/Users/ann2", 501);  // same login name as ann, sorts later
  auto passwd = [](uint32_t uid, size_t) {
    mac::PasswdAnswer a;
    static const std::map<uint32_t, mac::PasswdRecord> db = {
        {501, {"ann", "/Users/ann"}},       {503, {"shared", "/Users/shared"}}, {504, {"guest", "/Users/Guest"}},
        {505, {"bob", "/var/bob"}},         {506, {"carol", "/Users/carol"}}};
    auto it = db.find(uid);
    // Folders owned by uid 0 reach this branch if they are looked up, as the table has no record
    // for root.
    if (it == db.end()) a.error = ENOENT;
    else a.record = it->second;
    return a;
  };
  Budget budget = Roomy();
  RemoteMounts mounts;
  PosixFileAccess fa(budget, mounts, 10000, root.path());
  AccountList list = DiscoverAccounts(fa, mounts, passwd);
  ASSERT_EQ(list.accounts.size(), 2u);
  EXPECT_EQ(list.accounts[0].name, "ann");
  EXPECT_EQ(list.accounts[0].uid, 501u);
  EXPECT_EQ(list.accounts[1].name, "shared");
  EXPECT_FALSE(list.truncated);
}

TEST(Accounts, FinishCapsAtFiftyAndDedupes) {
  std::vector<Account> many;
  // The 51 names differ but the homes are identical, so accounts are not merged by home. Removing
  // one leaves exactly 50, which must not count as truncated.
  for (int i = 0; i < 51; ++i) {
    std::string name = "u";
    name += std::to_string(100 + i);
    many.push_back({name, uint32_t(1000 + i), "/Users/u"});
  }
  AccountList capped = Finish(many, nullptr, nullptr);
  EXPECT_EQ(capped.accounts.size(), 50u);
  EXPECT_TRUE(capped.truncated);
  many.pop_back();
  EXPECT_FALSE(Finish(many, nullptr, nullptr).truncated);
  // The second "a" is dropped and the first, uid 1, is kept. The entry without a name and the one
  // with a relative home are dropped too.
  AccountList dup = Finish({{"a", 1, "/Users/x"}, {"a", 2, "/Users/y"}, {"", 3, "/Users/z"}, {"b", 4, "rel"}},
                           nullptr, nullptr);
  ASSERT_EQ(dup.accounts.size(), 1u);
  EXPECT_EQ(dup.accounts[0].uid, 1u);
}

TEST(Accounts, PasswdLookupGrowsItsBuffer) {
  std::vector<size_t> sizes;
  // This source reports ERANGE below 10000 bytes, so the lookup doubles from 4096 to 8192 and
  // succeeds at 16384.
  mac::PasswdSource src = [&sizes](uint32_t, size_t size) {
    sizes.push_back(size);
    mac::PasswdAnswer a;
    if (size < 10000) a.error = ERANGE;
    else a.record = mac::PasswdRecord{"ann", "/Users/ann"};
    return a;
  };
  bool err = false;
  auto e = LookupPasswdByUid(src, 501, 4096, 65536, &err);
  ASSERT_TRUE(e);
  EXPECT_EQ(sizes, (std::vector<size_t>{4096, 8192, 16384}));
  // A source that never has enough room must end in an error once the 65536 limit is reached, not
  // in an endless loop.
  mac::PasswdSource always_small = [](uint32_t, size_t) { return mac::PasswdAnswer{ERANGE, std::nullopt}; };
  EXPECT_FALSE(LookupPasswdByUid(always_small, 1, 4096, 65536, &err));
  EXPECT_TRUE(err);
  // The text lookup finds the line by its uid field, so ann's second line is chosen and root's is
  // passed over.
  auto text = mac::PasswdTextLookup("root:x:0:0::/root:/bin/sh\nann:*:501:20::/Users/ann:/bin/zsh\n", 501, 4096);
  ASSERT_TRUE(text.record);
  EXPECT_EQ(text.record->home, "/Users/ann");
}

}  // namespace
}  // namespace vantorell::aitools
