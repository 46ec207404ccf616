// The typed local policy document: what is read, what is written back, slot
// markers, destinations and their ports, equality, new rule ids, and the
// policy error value.
#include <gtest/gtest.h>

#include <regex>

#include "VantorellMenu/CtlClient/AuthSession.h"
#include "VantorellMenu/Models/LocalPolicy.h"
#include "VantorellMenu/Models/PolicyError.h"
#include "shared/json/json_text.h"

namespace vantorell::menu {
namespace {

LocalPolicy Read(const std::string& text) { return DecodeReply<LocalPolicy>(text); }

// Returns the error text of a refused document, or "(read)" when it was accepted, so one EXPECT_EQ
// covers both outcomes. Other exception types pass through and fail the calling test.
std::string Message(const std::string& text) {
  try {
    Read(text);
  } catch (const DecodingError& e) {
    return e.description();
  }
  return "(read)";
}

// A complete process rule, kept in one place for building documents around it.
constexpr const char* kRuleA = R"({"id":"A","agent":"*","app":"git","action":"allow","no_event":false})";

TEST(LocalPolicyDocument, AbsentListsStayAbsentUntilTheyHoldSomething) {
  // Leaves out "network_rules" and "agents" and carries a "default_action". The text written back
  // below has none of the three, while the two empty lists that were present stay.
  LocalPolicy p = Read(R"({"version":3,"process_rules":[],"file_rules":[],"default_action":"deny"})");
  EXPECT_TRUE(p.networkRulesAbsentOnDecode);
  EXPECT_TRUE(p.agentsAbsentOnDecode);
  EXPECT_EQ(p.toJson(), R"({"version":3,"process_rules":[],"file_rules":[]})");

  NetworkRule r;
  r.id = "n";
  r.destinations = {Destination::make(DestKind::host, "example.com", 0, 0, NetProto::any)};
  // A nullopt argument keeps the list as it is, and a vector replaces it. Here only the network
  // rules change, so they appear in the output while the agents list, still empty, stays out.
  LocalPolicy edited = p.withRules(std::nullopt, std::nullopt, std::vector<NetworkRule>{r});
  EXPECT_EQ(edited.toJson(),
            R"({"version":3,"process_rules":[],"file_rules":[],"network_rules":[{"id":"n","action":"allow",)"
            R"("enabled":true,"destinations":[{"host":"example.com","port":0,"proto":"any"}],"no_event":false,)"
            R"("match_loopback":false}]})");

  // Equal rules, different absent flags: different documents.
  LocalPolicy present = Read(R"({"version":3,"process_rules":[],"file_rules":[],"agents":[]})");
  EXPECT_NE(present, p);
  // A copy without changes keeps the difference between an absent and an empty list: "agents" is
  // written and "network_rules" is not.
  EXPECT_EQ(present.withRules().toJson(), R"({"version":3,"process_rules":[],"file_rules":[],"agents":[]})");
}

TEST(LocalPolicyDocument, SlotMarkersAreSkippedRememberedAndNeverWritten) {
  // Puts a marker ahead of a real rule, so the rule has to move up to index 0 once the marker is
  // skipped.
  LocalPolicy p = Read(std::string(R"({"version":1,"process_rules":[{"_personal_slot":true},)") + kRuleA +
                       R"(],"file_rules":[]})");
  ASSERT_EQ(p.processRules.size(), 1u);
  EXPECT_EQ(p.processRules[0].id, "A");
  EXPECT_TRUE(p.hadSlotMarkers);
  EXPECT_EQ(p.toJson().find("_personal_slot"), std::string::npos);
  // The flag tells about the text that was read. A copy made by withRules starts without it.
  EXPECT_FALSE(p.withRules().hadSlotMarkers);

  // A false marker is read as a rule (and fails without the rule's keys); a
  // marker in "agents" is no marker at all.
  EXPECT_THROW(Read(R"({"version":1,"process_rules":[{"_personal_slot":false}],"file_rules":[]})"), DecodingError);
  EXPECT_THROW(Read(R"({"version":1,"process_rules":[],"file_rules":[],"agents":[{"_personal_slot":true}]})"),
               DecodingError);
}

TEST(LocalPolicyDocument, ReadingFailures) {
  EXPECT_EQ(Message(R"({"version":1,"process_rules":[]})"), "missing required AppList key \"file_rules\"");
  EXPECT_EQ(Message(R"({"version":1,"file_rules":[]})"), "missing required AppList key \"process_rules\"");
  // Each text has one fault in an otherwise readable document. The last two show that the words
  // are matched exactly: "Allow" with a capital is refused, and "write" is not an operation.
  for (const char* bad : {
           R"({"process_rules":[],"file_rules":[]})",                                     // no version
           R"({"version":1,"process_rules":{},"file_rules":[]})",                          // not an array
           R"({"version":1,"process_rules":[],"file_rules":[],"agents":null})",            // null agents
           R"({"version":1,"process_rules":[{"id":"A","agent":"*","app":"git","action":"allow","no_event":"yes"}],"file_rules":[]})",
           R"({"version":1,"process_rules":[{"id":"A","agent":"*","app":"git","action":"Allow","no_event":false}],"file_rules":[]})",
           R"({"version":1,"process_rules":[],"file_rules":[{"id":"f","path":"/a","operation":"write","action":"deny","no_event":false}]})",
       }) {
    EXPECT_THROW(Read(bad), DecodingError) << bad;
  }
  // "no_event" left out reads as false, as the daemon reads it.
  const LocalPolicy noEventLeftOut = Read(
      R"({"version":1,"process_rules":[{"id":"A","agent":"*","app":"git","action":"allow"}],)"
      R"("file_rules":[{"id":"f","path":"/a","operation":"any","action":"deny","no_event":null}]})");
  // The process rule lacks the key and the file rule has it as null; both read as false. A text
  // such as "yes" is refused instead, as in the list above.
  EXPECT_FALSE(noEventLeftOut.processRules.at(0).noEvent);
  EXPECT_FALSE(noEventLeftOut.fileRules.at(0).noEvent);
}

TEST(LocalPolicyDocument, RuleFieldsReadAndWrittenBack) {
  // The process rule mixes empty texts with a key the model does not keep. An empty "vendor_group"
  // reads as no group and is not written back, an empty "argv_pattern" is kept as an empty text,
  // and "source" disappears.
  LocalPolicy p = Read(
      R"({"version":1,"process_rules":[{"id":"A","agent":"*","app":"git","action":"deny","no_event":true,)"
      R"("vendor_group":"","vendor_group_label":"L","argv_pattern":"","source":"vendor"}],)"
      R"("file_rules":[{"id":"f","path":"/a/*","operation":"read","action":"allow","no_event":false,"enabled":false,)"
      R"("vendor_group":"user:g","vendor_group_label":"G"}]})");
  const ProcessRule& a = p.processRules[0];
  EXPECT_TRUE(a.enabled);  // left out: on
  EXPECT_FALSE(a.vendorGroup.has_value());
  EXPECT_EQ(a.argvPattern, std::optional<std::string>(""));
  // The label "L" alone does not make a group: without a vendor group there is no key.
  EXPECT_FALSE(a.groupKey().has_value());
  EXPECT_EQ(p.fileRules[0].groupKey(), std::optional<std::string>("user:g"));
  EXPECT_TRUE(IsUserGroupKey(p.fileRules[0].groupKey()));
  // "enabled" is written out as true although the process rule left it out, so the written text
  // can be longer than the one read.
  EXPECT_EQ(p.toJson(),
            R"({"version":1,"process_rules":[{"id":"A","agent":"*","app":"git","action":"deny","no_event":true,)"
            R"("enabled":true,"vendor_group_label":"L","argv_pattern":""}],"file_rules":[{"id":"f","path":"/a/*",)"
            R"("operation":"read","action":"allow","no_event":false,"enabled":false,"vendor_group":"user:g",)"
            R"("vendor_group_label":"G"}]})");
}

// A switch of the wrong type is refused, never read as on or off: an allow
// switched off as "false" would come back on.
TEST(LocalPolicyDocument, ASwitchOfTheWrongTypeIsRefused) {
  // Fills the three lists from the arguments. Each case below puts one rule in one list and leaves
  // the others empty, so a failure can come from that rule alone.
  const auto policy = [](const std::string& process, const std::string& file, const std::string& network) {
    return R"({"version":1,"process_rules":[)" + process + R"(],"file_rules":[)" + file + R"(],"network_rules":[)" +
           network + "]}";
  };
  const std::string cases[] = {
      policy(R"({"id":"A","agent":"*","app":"git","action":"allow","enabled":"false"})", "", ""),
      policy("", R"({"id":"f","path":"/a","operation":"any","action":"allow","enabled":0})", ""),
      policy("", "", R"({"id":"n","action":"allow","enabled":"no","destinations":[{"host":"h"}]})"),
      policy("", "", R"({"id":"n","action":"deny","match_loopback":"true","destinations":[{"host":"h"}]})"),
      policy("", "", R"({"id":"n","action":"deny","no_event":3,"destinations":[{"host":"h"}]})"),
  };
  for (const std::string& text : cases) {
    EXPECT_THROW(Read(text), DecodingError) << text;
  }
  // The counterpart to the refused file rule: the same object with a real boolean reads. This
  // shows that the type caused the refusal, not the "no_event" key it leaves out.
  EXPECT_NO_THROW(Read(policy("", R"({"id":"f","path":"/a","operation":"any","action":"allow","enabled":false})", "")));
}

NetworkRule ReadNetworkRule(const std::string& text) {
  return DecodeReply<NetworkRule>(text);
}

// Wraps one destination in a rule that is valid otherwise, so the error text returned is about the
// destination. As in Message, "(read)" means that it was accepted.
std::string DestinationMessage(const std::string& destination) {
  try {
    ReadNetworkRule(R"({"id":"n","action":"deny","destinations":[)" + destination + "]}");
  } catch (const DecodingError& e) {
    return e.description();
  }
  return "(read)";
}

TEST(NetworkRules, DefaultsPortsAndWrittenForm) {
  // Five ways to give a port. Left out or "0-0" becomes 0, "443" becomes the number 443, and "5-5"
  // shrinks to 5 because both ends agree. Just "80-90", with two different ends, is still a text
  // when written.
  NetworkRule r = ReadNetworkRule(
      R"({"id":"n","action":"allow","destinations":[{"host":"h"},{"ip":"1.2.3.4","port":"443"},)"
      R"({"cidr":"10.0.0.0/8","port":"5-5","proto":"udp"},{"host":"g","port":"0-0"},{"host":"k","port":"80-90"}]})");
  EXPECT_TRUE(r.enabled);
  EXPECT_FALSE(r.noEvent);
  EXPECT_FALSE(r.matchLoopback);
  json::JsonWriter w;
  // Encodes the rule alone, without a document around it, so the order of its keys can be compared
  // as text.
  r.encode(w);
  EXPECT_EQ(w.str(),
            R"({"id":"n","action":"allow","enabled":true,"destinations":[{"host":"h","port":0,"proto":"any"},)"
            R"({"ip":"1.2.3.4","port":443,"proto":"any"},{"cidr":"10.0.0.0/8","port":5,"proto":"udp"},)"
            R"({"host":"g","port":0,"proto":"any"},{"host":"k","port":"80-90","proto":"any"}],"no_event":false,)"
            R"("match_loopback":false})");

  // Read twice: different destination identities, equal comparable forms.
  NetworkRule again = ReadNetworkRule(R"({"id":"n","action":"allow","destinations":[{"host":"h"}]})");
  NetworkRule once = ReadNetworkRule(R"({"id":"n","action":"allow","destinations":[{"host":"h"}]})");
  EXPECT_NE(again, once);
  EXPECT_EQ(again.comparableForDiff(), once.comparableForDiff());
}

TEST(NetworkRules, DestinationReadingFailures) {
  // Begins with the closing quote because the rows below append it directly to the port text they
  // quote.
  const std::string range =
      "' invalid (need 'lo-hi' with both endpoints in [0,65535], lo<=hi, and zero only when both endpoints are zero)";
  // The messages are compared word for word. A text with a dash in it is treated as a range, so
  // "-5" is reported as a bad range and not as a negative number. Zero is allowed at both ends or
  // at neither, which refuses "0-80" as well as "80-0".
  const std::pair<std::string, std::string> cases[] = {
      {R"({"host":"h","ip":"1.2.3.4"})", "destination must have exactly one of host/cidr/ip; got 2"},
      {R"({"port":80})", "destination must have exactly one of host/cidr/ip; got 0"},
      {R"({"host":"h","port":65536})", "port int out of range [0,65535]: 65536"},
      {R"({"host":"h","port":-1})", "port int out of range [0,65535]: -1"},
      {R"({"host":"h","port":true})", "port must be int or string"},
      {R"({"host":"h","port":null})", "port must be int or string"},
      {R"({"host":"h","port":1.5})", "port must be int or string"},
      {R"({"host":"h","port":""})", "port string '' must be a decimal integer in [0,65535]"},
      {R"({"host":"h","port":" 5"})", "port string ' 5' must be a decimal integer in [0,65535]"},
      {R"({"host":"h","port":"-5"})", "port range '-5" + range},
      {R"({"host":"h","port":"0-80"})", "port range '0-80" + range},
      {R"({"host":"h","port":"80-0"})", "port range '80-0" + range},
      {R"({"host":"h","port":"90-80"})", "port range '90-80" + range},
      {R"({"host":"h","port":"+-5-6"})", "port range '+-5-6" + range},
  };
  for (const auto& [destination, message] : cases) EXPECT_EQ(DestinationMessage(destination), message) << destination;
  // A leading plus sign is accepted in a single port, which is why "+443" reads while "+-5-6"
  // above does not.
  EXPECT_EQ(DestinationMessage(R"({"host":"h","port":"+443"})"), "(read)");
  // Only the exception type is checked here, not its text: "icmp" is not a protocol this reader
  // knows.
  EXPECT_THROW(ReadNetworkRule(R"({"id":"n","action":"allow","destinations":[{"host":"h","proto":"icmp"}]})"),
               DecodingError);
}

TEST(NetworkRules, PortFieldInput) {
  // This parser splits the text but does not judge the numbers: "9000-8000" comes back in that
  // order and "-5" as the pair -5, -5. Text that cannot be read gives -1 for both ends, even when
  // one half is good, as in "80-x". Blank text and "ANY" give 0, 0. Blanks are dropped at the ends
  // but not inside, so "8000 - 9000" is unreadable, as is a number too large for a port field such
  // as 99999999999.
  const std::pair<const char*, std::pair<int, int>> cases[] = {
      {"  443 ", {443, 443}}, {"8000-9000", {8000, 9000}}, {"9000-8000", {9000, 8000}}, {"-5", {-5, -5}},
      {"80-x", {-1, -1}},     {"ANY", {0, 0}},             {"", {0, 0}},                {"\t", {0, 0}},
      {"1-+5", {1, 5}},       {"abc", {-1, -1}},           {"4 43", {-1, -1}},          {"443\n", {-1, -1}},
      {"99999999999", {-1, -1}}, {"8000 - 9000", {-1, -1}},
      // Other space separators are blanks too; a line break is not.
      {"\u00A0443\u2003", {443, 443}}, {"\u3000any\u202F", {0, 0}}, {"\u00A0\t", {0, 0}},
  };
  // Prints the input between quotes, so that a failing row made of blanks can still be seen.
  for (const auto& [text, pair] : cases) EXPECT_EQ(Destination::parsePortInput(text), pair) << '"' << text << '"';
}

TEST(LocalPolicyDocument, NewUserRuleIds) {
  // Two ids are taken directly after one another, because the second must differ even when hardly
  // any time has passed.
  const std::string a = LocalPolicy::newUserRuleId(), b = LocalPolicy::newUserRuleId();
  // regex_match needs the whole text to fit: "u", 13 digits and 4 upper-case hex digits, 18
  // characters in total.
  EXPECT_TRUE(std::regex_match(a, std::regex("u[0-9]{13}[0-9A-F]{4}"))) << a;
  EXPECT_NE(a, b);
}

TEST(PolicyErrors, KindsAndAuthFailures) {
  // A missing code and an empty code are both treated as an ordinary refusal, the same kind that
  // an unrecognised code gets.
  EXPECT_EQ(PolicyError::kindForDaemonCode(std::nullopt), PolicyErrorKind::business);
  EXPECT_EQ(PolicyError::kindForDaemonCode(""), PolicyErrorKind::business);
  EXPECT_EQ(PolicyError::kindForDaemonCode("E_VERSION_CONFLICT"), PolicyErrorKind::conflict);
  EXPECT_EQ(PolicyError::kindForDaemonCode("E_AUTH_REQUIRED"), PolicyErrorKind::auth);
  EXPECT_EQ(PolicyError::kindForDaemonCode("E_AUTH_FAILED"), PolicyErrorKind::auth);
  // Codes are compared with their case, so the lower-case spelling is just another unrecognised
  // code.
  EXPECT_EQ(PolicyError::kindForDaemonCode("e_auth_failed"), PolicyErrorKind::business);

  // Equality follows the error's identity and not its content: two errors built separately differ
  // despite the same kind and text, while a copy equals its source.
  const PolicyError one(PolicyErrorKind::business, "x"), two(PolicyErrorKind::business, "x");
  EXPECT_NE(one, two);
  const PolicyError copy = one;
  EXPECT_EQ(copy, one);

  // Cancelling gives no error value at all, so a caller has to handle the empty result apart from
  // the real failures below.
  EXPECT_FALSE(PolicyError::from(AuthError::userCancelled()).has_value());
  EXPECT_EQ(PolicyError::from(AuthError::unavailable())->message,
            "Orvane can't check who you are on this computer right now. Nothing was changed.");
  // An empty detail still gives a full sentence for the user, and the kind is auth, the same as
  // for the daemon's own authentication codes.
  const auto failed = PolicyError::from(AuthError::failed(""));
  EXPECT_EQ(failed->message, "Wrong password. Nothing was changed.");
  EXPECT_EQ(failed->kind, PolicyErrorKind::auth);
}

}  // namespace
}  // namespace vantorell::menu
