// Outside text made visible: escapes that never read as the name's own
// characters, a daemon's word cut only between whole characters, and an
// import refused for a rule naming it with its invisible characters shown.
#include <gtest/gtest.h>

#include <QList>
#include <QString>

#include "VantorellMenu/Models/DaemonStatus.h"
#include "VantorellMenu/Models/PolicyJSON.h"
#include "VantorellMenu/Models/StatusNotices.h"
#include "VantorellMenu/Utilities/VisibleText.h"

namespace vantorell::menu {
namespace {

// Whether `text` holds a character that would not be seen as itself.
bool HoldsInvisible(const std::string& text) {
  for (const char32_t c : QString::fromStdString(text).toUcs4()) {
    const QChar::Category category = QChar::category(c);
    if (category == QChar::Other_Control || category == QChar::Other_Format || category == QChar::Other_Surrogate ||
        category == QChar::Separator_Line || category == QChar::Separator_Paragraph || c == 0xFFFD) {
      return true;
    }
  }
  return false;
}

// Names that differ read differently: a backslash of the name is doubled,
// so the six characters "\u{202E}" never read as the override itself.
TEST(VisibleText, ANameThatSpellsAnEscapeReadsOtherwiseThanTheCharacter) {
  const struct {
    std::string name;
    std::string shown;
  } rows[] = {
      {"a\u202Eb", "a\\u{202E}b"},
      {"a\\u{202E}b", "a\\\\u{202E}b"},
      {"line\nfeed", "line\\nfeed"},
      {"line\\nfeed", "line\\\\nfeed"},
      {"esc\x1b", "esc\\x1B"},
      {"esc\\x1B", "esc\\\\x1B"},
      {"C:\\dir\\\\x", "C:\\\\dir\\\\\\\\x"},
      {"\\", "\\\\"},
      {"plain café 日本 \U0001F600", "plain café 日本 \U0001F600"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(VisibleText(row.name).toStdString(), row.shown);
  }
  // A sentence of the daemon's keeps the escapes it wrote itself.
  EXPECT_EQ(VisibleSentence("id 'ring\\x07bell' and a\u202Eb\n").toStdString(),
            "id 'ring\\x07bell' and a\\u{202E}b\\n");
  // A lone half of a surrogate pair is named, not drawn as a replacement.
  const QChar lone[] = {QChar(0xD83D), QChar(u'x')};
  EXPECT_EQ(VisibleText(QString(lone, 2)).toStdString(), "\\u{D83D}x");
}

// The word of a state this version does not know, as the notice quotes it.
std::string QuotedState(const std::string& word) {
  DaemonStatus status;
  status.orgPolicyStatus = word;
  for (const StatusNotice& notice : StatusNoticesOf(status)) {
    if (notice.kind != StatusNotice::Kind::orgPolicyStateNotKnown) continue;
    const size_t open = notice.detail.find("\u201C");
    const size_t close = notice.detail.rfind("\u201D");
    if (open == std::string::npos || close == std::string::npos) return "(unquoted) " + notice.detail;
    return notice.detail.substr(open + 3, close - open - 3);
  }
  return "(no notice)";
}

// A long word is cut between whole characters as shown: an emoji is whole
// or gone, a two-byte letter is never halved, an escape is never cut short.
TEST(StatusNoticeWords, ALongDaemonWordIsCutOnlyBetweenWholeCharacters) {
  const std::string a38(38, 'a'), a39(39, 'a'), a40(40, 'a');
  std::string e40, e41;
  for (int i = 0; i < 40; ++i) e40 += "\u00E9";
  e41 = e40 + "\u00E9";
  const std::string more = "\u2026";
  const struct {
    const char* what;
    std::string word;
    std::string quoted;
  } rows[] = {
      {"fits", a40, a40},
      {"one past", a40 + "b", a40 + more},
      {"emoji across the cut", a39 + "\U0001F600", a39 + more},
      {"emoji at the end of what fits", a38 + "\U0001F600" + "b", a38 + "\U0001F600" + more},
      {"two-byte letters", e40, e40},
      {"two-byte letters, one past", e41, e40 + more},
      {"escape across the cut", std::string(36, 'a') + "\u202E" + "bc", std::string(36, 'a') + more},
      {"escape that fits", std::string(32, 'a') + "\u202E", std::string(32, 'a') + "\\u{202E}"},
      {"a name spelling an escape", "later\\u{202E}", "later\\\\u{202E}"},
      {"a backslash across the cut", a39 + "\\", a39 + more},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string quoted = QuotedState(row.word);
    EXPECT_EQ(quoted, row.quoted);
    EXPECT_FALSE(HoldsInvisible(quoted)) << quoted;
    EXPECT_EQ(QString::fromUtf8(quoted).toStdString(), quoted) << "not whole UTF-8";
  }
}

// The daemon's hosts and file names in a notice are made visible once, in
// the notice itself: every place that shows it (the popover, the window's
// band) reads the same.
TEST(StatusNoticeWords, HostsAndKeptFilesAreShownVisibleOnce) {
  DaemonStatus status;
  status.networkHostsUnresolved = 2;
  status.networkHostsUnresolvedNames = std::vector<std::string>{"evil\u202Emoc.example", "a\\u{202E}.example"};
  status.keptFilesSetAside = std::vector<std::string>{"policy.json\nForged", "c:\\x"};
  std::string all;
  for (const StatusNotice& notice : StatusNoticesOf(status)) {
    EXPECT_FALSE(HoldsInvisible(notice.detail)) << notice.detail;
    all += notice.detail + " ";
  }
  for (const char* shown : {"evil\\u{202E}moc.example and a\\\\u{202E}.example", "policy.json\\nForged and c:\\\\x"}) {
    EXPECT_NE(all.find(shown), std::string::npos) << shown << " in " << all;
  }
}

std::optional<ImportError> ImportFailure(const std::string& bytes) {
  try {
    PolicyJSON::importJSON(bytes);
  } catch (const ImportError& e) {
    return e;
  }
  return std::nullopt;
}

std::string FileRuleText(const std::string& id,
                         const std::string& more = R"("path":"/a","operation":"any","action":"deny")") {
  return R"({"id":")" + id + R"(",)" + more + "}";
}

std::string Files(const std::string& rules) {
  return R"({"version":1,"process_rules":[],"file_rules":[)" + rules + "]}";
}

// An import refused for one of its rules quotes the rule's id, or the key
// it repeats, with a control, a bidi override or a zero-width character in
// it shown as an escape, and a backslash doubled: never raw, never escaped
// twice.
TEST(PolicyImportWords, ARefusalQuotesTheFilesTextsVisible) {
  const struct {
    const char* what;
    std::string file;
    std::string quoted;
  } rows[] = {
      {"a repeated id", Files(FileRuleText(R"(a\u202Eb)") + "," + FileRuleText(R"(a\u202Eb)")), "\"a\\u{202E}b\""},
      {"a repeated id spelling an escape", Files(FileRuleText(R"(a\\u{202E}b)") + "," + FileRuleText(R"(a\\u{202E}b)")),
       "\"a\\\\u{202E}b\""},
      {"a repeated key",
       Files(FileRuleText("k", R"("path":"/a","operation":"any","action":"deny","x\u200By":1,"x\u200By":2)")),
       "\"x\\u{200B}y\""},
      {"a value no rule holds", Files(FileRuleText(R"(k\u2066x)", R"("path":"/a","operation":"any","action":"block")")),
       "file rule \"k\\u{2066}x\" can't"},
      {"a missing key", Files(FileRuleText(R"(z\u200Dz)", R"("operation":"any","action":"deny")")),
       "file rule \"z\\u{200D}z\" can't"},
      {"a control character in the id", Files(FileRuleText(R"(no\u0001secrets)")), "\"no\\x01secrets\" can't"},
      {"a destination refused",
       R"({"version":1,"process_rules":[],"file_rules":[],"network_rules":[{"id":"b\\lock","action":"deny",)"
       R"("destinations":[{"ip":"10.9.0.1 "}]}]})",
       "network rule \"b\\\\lock\" cannot"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::optional<ImportError> e = ImportFailure(row.file);
    ASSERT_TRUE(e);
    const std::string& said = e->errorDescription();
    EXPECT_NE(said.find(row.quoted), std::string::npos) << said;
    EXPECT_FALSE(HoldsInvisible(said)) << said;
  }
}

}  // namespace
}  // namespace vantorell::menu
