// A save the daemon refused for one of its rules reads as a sentence naming
// that rule (found in the rules sent) and what to do; other texts are left
// to the general wording.
#include <gtest/gtest.h>

#include "VantorellMenu/Models/RuleRefusalWords.h"

namespace vantorell::menu {
namespace {

LocalPolicy Sent() {
  LocalPolicy p;
  ProcessRule ok;
  ok.id = "no-curl";
  ok.app = "curl";
  ProcessRule bad = ok;
  bad.id = "odd-args";
  bad.argvPattern = std::string("-x\x01");
  p.processRules = {ok, bad};
  FileRule keys;
  keys.id = "keys";
  keys.path = "/Users/me/.ssh/**";
  FileRule relative = keys;
  relative.id = "relative";
  relative.path = "notes/*.txt";
  FileRule secret = keys;
  secret.id = std::string("no\x01secrets");
  p.fileRules = {keys, relative, secret};
  NetworkRule clean;
  clean.id = "no-ten";
  clean.destinations = {Destination::make(DestKind::cidr, "10.0.0.0/8", 0, 0, NetProto::any)};
  NetworkRule control = clean;
  control.id = "tabbed";
  control.destinations = {Destination::make(DestKind::host, std::string("example.com\t"), 0, 0, NetProto::any)};
  p.networkRules = {clean, control};
  return p;
}

TEST(RuleRefusalWords, NamesTheRuleTheDaemonRefusedAndWhatToDo) {
  struct Row {
    const char* daemon;
    const char* says;  // "" for none
  } rows[] = {
      {"network_rule destination value contains a control character or NUL byte",
       "The network rule \u201ctabbed\u201d has a destination with an invisible control character in it. Type the "
       "destination again without it. Nothing was changed."},
      {"process_rule argv_pattern has a control/NUL byte",
       "The program rule \u201codd-args\u201d has an invisible control character in its arguments. Type them again "
       "without it. Nothing was changed."},
      {"file_rule path must be absolute",
       "The file rule \u201crelative\u201d has a path that doesn't start at \u201c/\u201d. Give the whole path, "
       "starting with \u201c/\u201d. Nothing was changed."},
      // Not found in what was sent: the kind is still named.
      {"file_rule path contains '//' (un-normalized)",
       "One of your file rules has \u201c//\u201d in its path. Write it with a single \u201c/\u201d. Nothing was "
       "changed."},
      // An id the daemon refuses: named as the application's own check says it.
      {"the file rule at position 3 of file_rules (id 'no\\x01secrets') has a control character or NUL byte in "
       "its id; rename the rule, or remove it and add it again",
       "The file rule \u201cno\\x01secrets\u201d can't be saved: Rule id holds an invisible control character "
       "(shown here as \u201c\\x01\u201d). Rename the rule, or remove it and add it again. Nothing was changed."},
      {"policy version changed; reload and reapply", ""},
  };
  const LocalPolicy sent = Sent();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.daemon);
    std::optional<std::string> said = RuleRefusalSentence(row.daemon, sent);
    if (*row.says == '\0') {
      EXPECT_FALSE(said.has_value()) << *said;
    } else {
      EXPECT_EQ(said.value_or("(none)"), row.says);
    }
  }
}

}  // namespace
}  // namespace vantorell::menu
