// Signed packages: verification, the verifier executable, and the installer's
// unpacker, against packages built and signed at test time.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/child_process.h"
#include "tests/support/package_builder/package_builder.h"
#include "platform/installer/app_bundle.h"
#include "platform/installer/package_installer.h"
#include "platform/installer/package_receipts.h"
#include "platform/package_signature/package_archive.h"
#include "platform/package_signature/package_verifier.h"

namespace {

using testsupport::PackageItem;
using testsupport::PackageContents;
using vantorell::pkg::EntryKind;

constexpr char kTeam[] = "Q8MD4T7HXN";

// Gives each test its own temporary folder, one pinned key and a 1.4.0 bundle payload that verify
// together. Tests then change one thing, so a refusal can be put down to that change.
class PackageSignatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    keys_ = dir_ / "keys";
    key_ = testsupport::GenerateSigningKey("release-1", "Brantova Release", kTeam);
    // Without the pinned key the verifier would answer "unknown signing key" before reaching what
    // a test is about.
    testsupport::PinKey(keys_, key_);
    spec_.payload = testsupport::BundlePayload("1.4.0");
  }

  // A package written under a name already used replaces the earlier one, so tests that hold
  // several packages at once pass distinct names.
  std::string Write(const PackageContents& spec, const testsupport::SigningKey& key, const std::string& name = "u.pkg") {
    std::string path = dir_ / name;
    testsupport::WritePackage(path, spec, key);
    return path;
  }

  vantorell::pkg::PackageSignatureInfo Verify(const std::string& path, const std::string& team = kTeam) {
    return vantorell::pkg::PackageVerifier(keys_).Verify(path, team);
  }

  testsupport::TempDir dir_{"/tmp/opkg."};
  std::string keys_;
  testsupport::SigningKey key_;
  PackageContents spec_;
};

TEST_F(PackageSignatureTest, GoodPackageNamesSignerTeamIdentifierAndVersion) {
  auto info = Verify(Write(spec_, key_));
  EXPECT_TRUE(info.valid) << info.error;
  EXPECT_TRUE(info.team_matches);
  EXPECT_EQ(info.signing_identifier, "Brantova Release");
  EXPECT_EQ(info.team_id, kTeam);
  EXPECT_EQ(info.identifier, "com.brantova.orvane.didizode");
  EXPECT_EQ(info.version, "1.4.0");
}

TEST_F(PackageSignatureTest, KeyTeamAndSignatureFailuresNeverPass) {
  auto stranger = testsupport::GenerateSigningKey("stranger", "Someone", kTeam);
  auto other_team = testsupport::GenerateSigningKey("other-team", "Other", "ZZZZZZZZZZ");
  testsupport::PinKey(keys_, other_team);
  // The key id of a pinned key, but signed by another private key.
  auto impostor = stranger;
  impostor.key_id = "release-1";
  // Signed with key_, whose team is Q8MD4T7HXN, so the manifest's claim and the signing key
  // disagree although the signature itself is genuine.
  PackageContents claims_other_team = spec_;
  claims_other_team.team_id = "ZZZZZZZZZZ";

  struct Case {
    const char* name;
    std::string path;
    std::string team;
    const char* error;
  } cases[] = {
      {"unknown key", Write(spec_, stranger, "a.pkg"), kTeam, "unknown signing key stranger"},
      {"bad signature", Write(spec_, impostor, "b.pkg"), kTeam, "bad signature"},
      {"key of another team", Write(spec_, other_team, "c.pkg"), kTeam, "team_id=ZZZZZZZZZZ expected=Q8MD4T7HXN"},
      {"manifest team differs from key", Write(claims_other_team, key_, "d.pkg"), kTeam, "differs from the key's team"},
      {"empty expected team", Write(spec_, key_, "e.pkg"), "", "no expected team id"},
  };
  for (const auto& c : cases) {
    auto info = Verify(c.path, c.team);
    // A package can fail on its signature or on its team, so one false flag is enough here; the
    // error text then pins down which check refused it.
    EXPECT_FALSE(info.valid && info.team_matches) << c.name;
    EXPECT_NE(info.error.find(c.error), std::string::npos) << c.name << ": " << info.error;
  }
}

// Each broken condition is put back before the next is tried, so the errors cannot mask one
// another. Giving the key file to another user takes root.
TEST_F(PackageSignatureTest, KeysMustBeRootOwnedAndUnwritableByOthers) {
  std::string path = Write(spec_, key_);
  ASSERT_EQ(::chown((keys_ + "/release-1.json").c_str(), 65534, 65534), 0);
  EXPECT_NE(Verify(path).error.find("not a root-owned regular file"), std::string::npos);
  ASSERT_EQ(::chown((keys_ + "/release-1.json").c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(keys_.c_str(), 0777), 0);
  EXPECT_NE(Verify(path).error.find("writable by others"), std::string::npos);
  ASSERT_EQ(::chmod(keys_.c_str(), 0755), 0);
  // The link leads to a good root-owned key file, and the package below names its key "linked", so
  // the lookup lands on the link rather than on the file.
  ASSERT_EQ(::symlink((keys_ + "/release-1.json").c_str(), (keys_ + "/linked.json").c_str()), 0);
  auto linked = key_;
  linked.key_id = "linked";
  EXPECT_FALSE(Verify(Write(spec_, linked, "l.pkg")).valid);
}

TEST_F(PackageSignatureTest, TamperedBytesAreCaught) {
  std::string bytes = testsupport::BuildPackage(spec_, key_);
  // Rendered again here to find the same bytes inside the package, which works because the payload
  // is stored as it is, uncompressed. If the builder's plist text changes, this has to change with
  // it.
  std::string info_plist = vantorell::mac::RenderInfoPlist("com.brantova.orvane.es", "1.4.0");
  size_t at = bytes.find(info_plist);
  ASSERT_NE(at, std::string::npos);
  // Both byte edits keep the length, so the archive still parses and just the content check can
  // notice. In the plist "1.4.0" becomes "9.4.0", which breaks the file's digest; in the manifest
  // 12 characters ending in the 1 are swapped for 12 ending in a 9, which breaks the signature.
  // Each edit works on a copy of the good bytes.
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"payload byte", std::string(bytes).replace(at + info_plist.find("1.4.0"), 1, "9"), "sha256 of"},
      {"manifest byte", std::string(bytes).replace(bytes.find("\"version\":\"1.4.0\""), 12, "\"version\":\"9"),
       "bad signature"},
      {"trailing data", bytes + "x", "data after the end entry"},
      {"truncated", bytes.substr(0, bytes.size() - 20), "truncated"},
      {"not an archive", "hello, no package here", "bad magic"},
  };
  for (const auto& c : cases) {
    testsupport::WriteFileText(dir_ / "t.pkg", c.bytes);
    auto info = Verify(dir_ / "t.pkg");
    EXPECT_FALSE(info.valid) << c.name;
    EXPECT_NE(info.error.find(c.error), std::string::npos) << c.name << ": " << info.error;
  }
}

TEST_F(PackageSignatureTest, UnsafePayloadPathsAndLinksAreRefused) {
  // Paths are relative to the bundle's root. For the link Contents/out, the target "../../etc"
  // starts in Contents, reaches the root with the first ".." and leaves it with the second.
  // "MacOS/../../x" would count out to the root and no further, yet is refused too: a name may
  // itself be a link, so ".." after it need not lead back.
  struct Case {
    const char* name;
    PackageItem item;
  } cases[] = {
      {"parent escape", {EntryKind::kFile, "../evil", 0644, "x"}},
      {"inner parent escape", {EntryKind::kFile, "Contents/../../evil", 0644, "x"}},
      {"absolute", {EntryKind::kFile, "/tmp/evil", 0644, "x"}},
      {"dot component", {EntryKind::kFile, "Contents/./x", 0644, "x"}},
      {"file before its folder", {EntryKind::kFile, "Nowhere/x", 0644, "x"}},
      {"file under a link", {EntryKind::kFile, "Contents/MacOS/orvane-current/x", 0644, "x"}},
      {"absolute link", {EntryKind::kSymlink, "Contents/out", 0777, "/etc"}},
      {"link climbing out", {EntryKind::kSymlink, "Contents/out", 0777, "../../etc"}},
      {"link climbing after a name", {EntryKind::kSymlink, "Contents/out", 0777, "MacOS/../../x"}},
      {"hard link outside", {EntryKind::kHardlink, "Contents/h", 0644, "../evil"}},
      {"hard link to a folder", {EntryKind::kHardlink, "Contents/h", 0644, "Contents/MacOS"}},
  };
  for (const auto& c : cases) {
    PackageContents spec = spec_;
    // Appended after the bundle's own items, so the folders and the orvane-current link that some
    // cases build on come earlier in the archive.
    spec.payload.push_back(c.item);
    auto info = Verify(Write(spec, key_, "p.pkg"));
    EXPECT_FALSE(info.valid) << c.name;
    EXPECT_FALSE(info.error.empty()) << c.name;
  }
  // A link that stays inside the bundle is fine.
  PackageContents inside = spec_;
  // From Contents/MacOS, one step up and into Library gives Contents/Library.
  inside.payload.push_back({EntryKind::kSymlink, "Contents/MacOS/up", 0777, "../Library"});
  EXPECT_TRUE(Verify(Write(inside, key_, "ok.pkg")).valid);
}

TEST_F(PackageSignatureTest, WholeFileHashIsCheckedWhenGiven) {
  std::string path = Write(spec_, key_);
  vantorell::pkg::VerifyOptions options;
  options.keys_dir = keys_;
  options.expected_team = kTeam;
  options.compute_sha256 = true;
  auto good = vantorell::pkg::VerifyPackage(path, options);
  ASSERT_TRUE(good.valid) << good.error;
  ASSERT_EQ(good.sha256.size(), 64u);
  // The first run had no expected hash and just reported the 64 hex digits; feeding them back must
  // not change the answer.
  options.expected_sha256 = good.sha256;
  EXPECT_TRUE(vantorell::pkg::VerifyPackage(path, options).valid);
  // Well formed but wrong: a good signature does not make up for a hash that differs from the one
  // asked for.
  options.expected_sha256 = std::string(64, '0');
  auto bad = vantorell::pkg::VerifyPackage(path, options);
  EXPECT_FALSE(bad.valid);
  EXPECT_NE(bad.error.find("sha256 mismatch: expected=000"), std::string::npos) << bad.error;
}

TEST_F(PackageSignatureTest, VerifierExecutablePrintsOriginOrRejects) {
  std::string path = Write(spec_, key_);
  // With no --team at all the verifier accepts the package and prints whose it is. An empty
  // --team, as below, is refused, so a caller whose team setting is blank does not fall back to
  // accepting every pinned team.
  auto good = testsupport::RunProgram(PKGVERIFY_PATH, {"--keys", keys_, path});
  EXPECT_EQ(good.exit_code, 0) << good.err;
  // Compares just the start of the output, because the hash that follows changes with the package.
  EXPECT_EQ(good.out.rfind("origin=Brantova Release (Q8MD4T7HXN)\nidentifier=com.brantova.orvane.didizode\n"
                           "version=1.4.0\nsha256=", 0), 0u) << good.out;
  auto empty_team = testsupport::RunProgram(PKGVERIFY_PATH, {"--keys", keys_, "--team", "", path});
  EXPECT_EQ(empty_team.exit_code, 1);
  // A refusal leaves standard output empty, so a caller reading the origin from it finds no
  // signer.
  EXPECT_EQ(empty_team.out, "");
  EXPECT_NE(empty_team.err.find("rejected: no expected team id"), std::string::npos) << empty_team.err;
  auto no_keys = testsupport::RunProgram(PKGVERIFY_PATH, {"--keys", dir_ / "missing", path});
  EXPECT_EQ(no_keys.exit_code, 1);
}

// Adds an install target and a receipts folder inside the same temporary folder. The base class is
// constructed first, so dir_ is ready when the two path initializers below use it.
class PackageInstallTest : public PackageSignatureTest {
 protected:
  vantorell::mac::InstallOutcome Install(const std::string& path) {
    vantorell::mac::InstallRequest request{path, keys_, kTeam, bundle_, receipts_};
    return vantorell::mac::InstallPackage(request);
  }
  std::string PlistOf(const std::string& bundle) {
    return bundle + "/" + std::string(vantorell::mac::kEsInfoPlistInBundle);
  }
  std::string bundle_ = dir_ / "Applications/Orvane.app";
  std::string receipts_ = dir_ / "receipts";
};

TEST_F(PackageInstallTest, InstallsTheBundleThenWritesTheReceipt) {
  ::mkdir((dir_ / "Applications").c_str(), 0755);
  PackageContents with_hardlink = spec_;
  // Listed after the file it links to, as a hard link needs an existing target. The link count of
  // 2 checked below shows that one file with two names was installed, not a copy.
  with_hardlink.payload.push_back({EntryKind::kHardlink, "Contents/MacOS/Orvane-again", 0755, "Contents/MacOS/Orvane"});
  auto first = Install(Write(with_hardlink, key_));
  ASSERT_TRUE(first.installed) << first.error;
  EXPECT_EQ(vantorell::mac::ReadBundleVersion(PlistOf(bundle_)), "1.4.0");
  struct stat st {};
  ASSERT_EQ(::lstat((bundle_ + "/Contents/MacOS/orvane-current").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::stat((bundle_ + "/Contents/MacOS/Orvane").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(st.st_nlink, 2u);

  // An upgrade replaces the bundle whole and moves the receipt on.
  spec_.version = "1.5.0";
  // The payload must move along with the version: the bundle's version is read from the plist
  // inside it, while the receipt is checked separately.
  spec_.payload = testsupport::BundlePayload("1.5.0");
  auto second = Install(Write(spec_, key_, "v2.pkg"));
  ASSERT_TRUE(second.installed) << second.error;
  EXPECT_EQ(vantorell::mac::ReadBundleVersion(PlistOf(bundle_)), "1.5.0");
  vantorell::mac::PackageReceipt receipt;
  bool found = false;
  ASSERT_TRUE(vantorell::mac::ReadReceipt(receipts_, "com.brantova.orvane.didizode", receipt, found, nullptr));
  EXPECT_TRUE(found);
  EXPECT_EQ(receipt.version, "1.5.0");
  // The exact listing also shows that no staging folder or old bundle stays behind beside the new
  // one.
  EXPECT_EQ(testsupport::RunProgram("/bin/sh", {"-c", "ls -a '" + dir_.path() + "/Applications'"}).out,
            ".\n..\nOrvane.app\n");
}

TEST_F(PackageInstallTest, MakesTheApplicationsFolderOfAFreshSystem) {
  // The mask belongs to the whole process, so it is put back straight after the install, before an
  // assertion can leave the test early.
  const mode_t old_mask = ::umask(077);  // the update helper's
  auto outcome = Install(Write(spec_, key_));
  ::umask(old_mask);
  ASSERT_TRUE(outcome.installed) << outcome.error;
  EXPECT_EQ(vantorell::mac::ReadBundleVersion(PlistOf(bundle_)), "1.4.0");
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "Applications").c_str(), &st), 0);
  // A plain mkdir with 0755 under mask 077 would give 0700, which would shut other users out of
  // the folder.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(PackageInstallTest, RefusedPackageChangesNothing) {
  ::mkdir((dir_ / "Applications").c_str(), 0755);
  // A good install comes first, so the refusals below have a bundle and a receipt they could
  // damage.
  ASSERT_TRUE(Install(Write(spec_, key_)).installed);
  // A payload digest that fails halfway: files before it were already staged.
  std::string bytes = testsupport::BuildPackage(spec_, key_);
  // The last occurrence is taken so that the damage sits late in the payload. The text has to be
  // present, since the position indexes the bytes directly.
  bytes[bytes.rfind("Orvane 1.4.0")] = 'X';
  testsupport::WriteFileText(dir_ / "tampered.pkg", bytes);
  PackageContents escaping = spec_;
  // A newer version than the installed one, so that a bundle or receipt written in spite of the
  // refusal would show as 1.5.0.
  escaping.version = "1.5.0";
  escaping.payload.push_back({EntryKind::kFile, "../evil", 0644, "x"});
  auto stranger = testsupport::GenerateSigningKey("stranger", "Someone", kTeam);
  for (const std::string& path : {dir_ / "tampered.pkg", Write(escaping, key_, "e.pkg"), Write(spec_, stranger, "s.pkg")}) {
    auto outcome = Install(path);
    EXPECT_FALSE(outcome.installed) << path;
    EXPECT_EQ(vantorell::mac::ReadBundleVersion(PlistOf(bundle_)), "1.4.0");
    // "../evil" counted from Orvane.app would land here, next to the bundle.
    EXPECT_NE(::access((dir_ / "Applications/evil").c_str(), F_OK), 0);
    EXPECT_EQ(testsupport::RunProgram("/bin/sh", {"-c", "ls -a '" + dir_.path() + "/Applications'"}).out,
              ".\n..\nOrvane.app\n");
  }
  vantorell::mac::PackageReceipt receipt;
  bool found = false;
  ASSERT_TRUE(vantorell::mac::ReadReceipt(receipts_, "com.brantova.orvane.didizode", receipt, found, nullptr));
  EXPECT_EQ(receipt.version, "1.4.0");
}

// A target may start with as many ".." as the link has parent folders: "a/b/c" has two, so
// "../../d/e" passes, while "a/b" has one and "../../c" fails. A ".." after a name, an absolute or
// empty target, and "." or empty components are refused whatever the depth.
TEST(PackagePathRules, LinkTargetsStayInsideTheBundle) {
  struct Case {
    const char* link;
    const char* target;
    bool contained;
  } cases[] = {
      {"a", "b", true},          {"a/b", "../c", true},       {"a/b/c", "../../d/e", true},
      {"a", "../b", false},      {"a/b", "../../c", false},   {"a/b", "x/../../c", false},
      {"a/b", "/etc", false},    {"a/b", "", false},          {"a/b", "./c", false},
      {"a/b", "c//d", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vantorell::pkg::IsContainedLinkTarget(c.link, c.target), c.contained) << c.link << " -> " << c.target;
  }
}

}  // namespace
