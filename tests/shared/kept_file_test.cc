#include "shared/fs/kept_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/full_disk.h"

namespace vantorell::fs {
namespace {

using testsupport::ReadFileText;
using testsupport::TempDir;
using testsupport::WriteFileText;

// A text of "entry;" items ending in "end": whole with its end, in part when
// cut after a whole entry, not at all otherwise.
KeptTextVerdict ParseEntries(const std::string& text, std::string& why) {
  if (text.ends_with("end")) return KeptTextVerdict::kWhole;
  if (text.find("entry;") == 0) {
    why = "cut";
    return KeptTextVerdict::kPart;
  }
  why = "not a list";
  return KeptTextVerdict::kNot;
}

std::vector<std::string> AsideIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".unreadable-") != std::string::npos) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Each damage of the file: what is read, and the damaged bytes kept aside
// (never written over by the next write).
TEST(KeptFile, AFileThatDoesNotReadIsSetAsideAndItsPreviousCopyStandsIn) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path, const std::string& dir)> damage;
    KeptFileRead::Source source;
    const char* text;  // what the read hands back
    bool kept_aside;   // the damaged thing is now under an aside name
  };
  const std::vector<Case> cases = {
      {"whole", [](const std::string&, const std::string&) {}, KeptFileRead::Source::kFile, "entry;entry;end", false},
      {"cut after an entry", [](const std::string& p, const std::string&) { WriteFileText(p, "entry;ent"); },
       KeptFileRead::Source::kFile, "entry;ent", true},
      {"random bytes", [](const std::string& p, const std::string&) { WriteFileText(p, "\x01\x02garbage"); },
       KeptFileRead::Source::kPrevious, "entry;end", true},
      {"empty", [](const std::string& p, const std::string&) { WriteFileText(p, ""); },
       KeptFileRead::Source::kPrevious, "entry;end", true},
      {"writable by others", [](const std::string& p, const std::string&) { ::chmod(p.c_str(), 0666); },
       KeptFileRead::Source::kPrevious, "entry;end", true},
      {"too large", [](const std::string& p, const std::string&) { WriteFileText(p, std::string(5000, 'x') + "end"); },
       KeptFileRead::Source::kPrevious, "entry;end", true},
      {"a folder",
       [](const std::string& p, const std::string&) {
         std::filesystem::remove(p);
         std::filesystem::create_directory(p);
       },
       KeptFileRead::Source::kPrevious, "entry;end", true},
      {"a link",
       [](const std::string& p, const std::string& dir) {
         WriteFileText(dir + "/outside", "outside");
         std::filesystem::remove(p);
         std::filesystem::create_symlink(dir + "/outside", p);
       },
       KeptFileRead::Source::kPrevious, "entry;end", true},
      {"missing", [](const std::string& p, const std::string&) { std::filesystem::remove(p); },
       KeptFileRead::Source::kPrevious, "entry;end", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir / "list.json";
    KeptFileOptions options;
    options.max_bytes = 4096;
    options.keep_previous = true;
    {
      KeptFile first(path, options);
      (void)first.Read(ParseEntries);
      ASSERT_TRUE(first.Write("entry;end"));
      ASSERT_TRUE(first.Write("entry;entry;end"));
    }
    EXPECT_EQ(ReadFileText(path + ".previous"), "entry;end");
    c.damage(path, dir.path());

    KeptFile kept(path, options);
    const KeptFileRead read = kept.Read(ParseEntries);
    EXPECT_EQ(read.source, c.source);
    EXPECT_EQ(read.text, c.text);
    EXPECT_EQ(read.clean(), std::string(c.name) == "whole") << read.Describe(path);
    EXPECT_EQ(!read.set_aside.empty(), c.kept_aside) << read.Describe(path);
    EXPECT_EQ(AsideIn(dir.path()).size(), c.kept_aside ? 1u : 0u);
    if (c.kept_aside) {
      const std::vector<std::string> noted = KeptFilesSetAsideIn({dir.path()});
      EXPECT_NE(std::find(noted.begin(), noted.end(), std::filesystem::path(read.set_aside[0]).filename().string()),
                noted.end());
    }
    // A cut file hands back its copy as well, to be joined.
    if (read.verdict == KeptTextVerdict::kPart) {
      EXPECT_EQ(read.previous_text, "entry;end");
    }

    ASSERT_TRUE(kept.Write("entry;entry;entry;end"));
    EXPECT_EQ(ReadFileText(path), "entry;entry;entry;end");
    if (std::string(c.name) == "a link") {
      EXPECT_EQ(ReadFileText(dir / "outside"), "outside");
    }
    // The copy is replaced only by a file this run read whole or wrote.
    EXPECT_EQ(ReadFileText(path + ".previous"), std::string(c.name) == "whole" ? "entry;entry;end" : "entry;end");
  }
}

TEST(KeptFile, ACopyThatDoesNotReadIsSetAsideBeforeAWriteCouldReplaceIt) {
  TempDir dir;
  const std::string path = dir / "list.json";
  KeptFileOptions options;
  options.max_bytes = 4096;
  options.keep_previous = true;
  WriteFileText(path, "entry;end");
  WriteFileText(path + ".previous", "garbage");
  KeptFile kept(path, options);
  const KeptFileRead read = kept.Read(ParseEntries);
  EXPECT_EQ(read.source, KeptFileRead::Source::kFile);
  EXPECT_FALSE(read.clean());
  EXPECT_FALSE(read.previous_error.empty());
  ASSERT_EQ(AsideIn(dir.path()).size(), 1u);
  EXPECT_EQ(ReadFileText(dir / AsideIn(dir.path())[0]), "garbage");

  // Neither reads: nothing is read, both are kept aside.
  WriteFileText(path, "junk");
  WriteFileText(path + ".previous", "junk too");
  const KeptFileRead none = KeptFile(path, options).Read(ParseEntries);
  EXPECT_EQ(none.source, KeptFileRead::Source::kNone);
  EXPECT_FALSE(none.missing);
  EXPECT_EQ(none.set_aside.size(), 2u);
  EXPECT_NE(none.Describe(path).find("nothing is read"), std::string::npos) << none.Describe(path);
}

// A file that cannot be set aside (here: its name leaves no room for the
// aside name's tag) is never written over: writes are refused while it is
// there, and go on once it is gone.
TEST(KeptFile, AFileThatCannotBeSetAsideIsNeverWrittenOver) {
  TempDir dir;
  const std::string path = dir / std::string(230, 'k');
  WriteFileText(path, "junk");
  KeptFileOptions options;
  options.max_bytes = 4096;
  KeptFile kept(path, options);
  const KeptFileRead read = kept.Read(ParseEntries);
  EXPECT_FALSE(read.set_aside_error.empty());
  EXPECT_NE(read.Describe(path).find("never written over"), std::string::npos) << read.Describe(path);
  std::string error;
  EXPECT_FALSE(kept.Write("entry;end", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(ReadFileText(path), "junk");
  ASSERT_EQ(::unlink(path.c_str()), 0);
  EXPECT_TRUE(kept.Write("entry;end", &error)) << error;
  EXPECT_EQ(ReadFileText(path), "entry;end");
}

// A store that keeps refusing until someone chooses afresh: the file that
// does not read stays at its name, writes are refused, and once set aside
// on request (a second link: it stays in place until the write replaces
// it) the write goes to a fresh file.
TEST(KeptFile, AFileLeftInPlaceIsSetAsideOnlyWhenAsked) {
  TempDir dir;
  const std::string path = dir / "state.json";
  WriteFileText(path, "junk");
  KeptFileOptions options;
  options.max_bytes = 4096;
  options.set_aside_on_read = false;
  KeptFile kept(path, options);
  const KeptFileRead read = kept.Read(ParseEntries);
  EXPECT_TRUE(read.left_in_place);
  EXPECT_TRUE(read.set_aside.empty());
  EXPECT_TRUE(AsideIn(dir.path()).empty());
  EXPECT_FALSE(kept.Write("entry;end"));
  EXPECT_EQ(ReadFileText(path), "junk");

  std::string aside, why;
  ASSERT_TRUE(kept.SetAsideUnread(&aside, &why)) << why;
  EXPECT_EQ(ReadFileText(path), "junk");
  EXPECT_EQ(ReadFileText(aside), "junk");
  ASSERT_TRUE(kept.Write("entry;end"));
  EXPECT_EQ(ReadFileText(path), "entry;end");
  EXPECT_EQ(ReadFileText(aside), "junk");
  // Nothing unread is left: asking again sets nothing aside.
  EXPECT_TRUE(kept.SetAsideUnread(&aside));
  EXPECT_TRUE(aside.empty());
  EXPECT_EQ(AsideIn(dir.path()).size(), 1u);
}

// A file read in part that nothing writes again soon stays where it is, a
// copy of it kept once however often it is read, and is read again at the
// next start with its previous copy standing in for what did not read; a
// write then replaces it and leaves the previous copy as it was.
TEST(KeptFile, AFileReadInPartCanStayToBeReadAgain) {
  TempDir dir;
  const std::string path = dir / "policy.json";
  KeptFileOptions options;
  options.max_bytes = 4096;
  options.keep_previous = true;
  options.keep_part_read_in_place = true;
  WriteFileText(path, "entry;entry;ent");
  WriteFileText(path + ".previous", "entry;end");
  for (int start = 0; start < 3; ++start) {
    KeptFile kept(path, options);
    const KeptFileRead read = kept.Read(ParseEntries);
    EXPECT_EQ(read.verdict, KeptTextVerdict::kPart);
    EXPECT_EQ(read.text, "entry;entry;ent");
    EXPECT_EQ(read.previous_text, "entry;end");
    EXPECT_TRUE(read.left_in_place);
    EXPECT_FALSE(read.clean());
    EXPECT_EQ(AsideIn(dir.path()).size(), 1u) << read.Describe(path);
    if (start == 2) {
      ASSERT_TRUE(kept.Write("entry;entry;entry;end"));
    }
  }
  EXPECT_EQ(ReadFileText(path), "entry;entry;entry;end");
  EXPECT_EQ(ReadFileText(path + ".previous"), "entry;end");
  EXPECT_EQ(ReadFileText(dir / AsideIn(dir.path())[0]), "entry;entry;ent");
}

// The caller's value of each text: of the file read in part and of the
// previous copy joined to it, each parsed once.
TEST(KeptFile, AValueIsMadeOfEachTextHandedBack) {
  TempDir dir;
  const std::string path = dir / "list.json";
  const KeptFileOptions options{.max_bytes = 4096, .keep_previous = true};
  WriteFileText(path, "entry;entry;ent");
  WriteFileText(path + ".previous", "entry;end");
  KeptFile kept(path, options);
  size_t parsed = 0;
  const KeptValueRead<size_t> read =
      ReadKeptValue<size_t>(kept, [&](const std::string& text, std::string& why, size_t& entries) {
        ++parsed;
        for (size_t at = text.find("entry;"); at != std::string::npos; at = text.find("entry;", at + 1)) ++entries;
        return ParseEntries(text, why);
      });
  EXPECT_EQ(read.read.verdict, KeptTextVerdict::kPart);
  EXPECT_EQ(read.value, 2u);
  ASSERT_TRUE(read.previous_value);
  EXPECT_EQ(*read.previous_value, 1u);
  EXPECT_EQ(parsed, 2u);
}

// On a full disk a small file is rewritten in place (no new space taken)
// when the new text fits, padded with blanks; a text that does not fit, or a
// file this process did not read whole or write, is refused as before.
TEST(KeptFile, ASmallFileIsRewrittenInPlaceOnAFullDisk) {
  TempDir dir;
  std::string why;
  std::unique_ptr<testsupport::SmallTmpfs> disk = testsupport::SmallTmpfs::Mount(dir.path(), 1 << 20, &why);
  if (!disk) GTEST_SKIP() << why;
  const std::string path = dir / "count.json";
  KeptFileOptions options;
  options.max_bytes = 256;
  options.in_place_when_full = true;
  const auto parse = [](const std::string& text, std::string&) {
    return text.starts_with("count ") ? KeptTextVerdict::kWhole : KeptTextVerdict::kNot;
  };
  KeptFile kept(path, options);
  EXPECT_TRUE(kept.Read(parse).clean());
  std::string error;
  ASSERT_TRUE(kept.Write("count 1     ", &error)) << error;

  ASSERT_TRUE(disk->Fill());
  EXPECT_TRUE(kept.Write("count 123", &error)) << error;
  EXPECT_EQ(ReadFileText(path), "count 123   ");
  EXPECT_FALSE(kept.Write("count 1234567890", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(ReadFileText(path), "count 123   ");
  // Read again by another: it believes what it reads, and writes in place too.
  KeptFile again(path, options);
  EXPECT_EQ(again.Read(parse).text, "count 123   ");
  EXPECT_TRUE(again.Write("count 7", &error)) << error;
  EXPECT_EQ(ReadFileText(path), "count 7     ");
  options.in_place_when_full = false;
  EXPECT_FALSE(KeptFile(path, options).Write("count 8", &error));
  EXPECT_EQ(ReadFileText(path), "count 7     ");
}

// The names set aside still in the folders, whichever run set them aside,
// newest first (a name taken twice in one second by its number); what only
// looks like one (a database's companions beside it, a temporary file) is
// not named, and a folder given twice is read once.
TEST(KeptFile, TheNamesSetAsideAreFoundInTheirFoldersNewestFirst) {
  TempDir scratch(testsupport::ScratchPath("kept_file_aside"));
  const std::string a = scratch.path() + "/a", b = scratch.path() + "/b";
  std::filesystem::create_directories(a);
  std::filesystem::create_directories(b);
  for (const char* name : {"org_policy.json.unreadable-20261201T100000Z", "orvane.db.damaged-20261215T080000Z",
                           "orvane.db.damaged-20261215T080000Z-wal", "orvane.db.damaged-20261215T080000Z-2",
                           "x.json.unreadable-unknown-time", "x.json.unreadable-2026", "x.json.tmp.0123456789abcdef",
                           "watched_processes.json"}) {
    WriteFileText(a + "/" + name, "x");
  }
  WriteFileText(b + "/agent_token.unusable-20261210T000000Z", "x");
  const std::vector<std::string> want = {"orvane.db.damaged-20261215T080000Z-2", "orvane.db.damaged-20261215T080000Z",
                                         "agent_token.unusable-20261210T000000Z",
                                         "org_policy.json.unreadable-20261201T100000Z",
                                         "x.json.unreadable-unknown-time"};
  EXPECT_EQ(KeptFilesSetAsideIn({a, b, a + "/", "", scratch.path() + "/none"}), want);
}

}  // namespace
}  // namespace vantorell::fs
