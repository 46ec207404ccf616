// The local policy JSON format: structural reading, its messages, and the
// normalised text written back.
#include <gtest/gtest.h>

#include <string>

#include "daemon/applist/local_policy_store.h"
#include "tests/support/hostile_json.h"

namespace vantorell::applist {
namespace {

// Reads the text and writes it back, so each row checks the reader and the writer together. A
// function that returns a value can't use the ASSERT macros, so after a failed read it still
// serialises whatever the document holds, and the reader's message appears in the failure output.
std::string Normalise(const std::string& text) {
  LocalPolicy doc;
  std::string error;
  EXPECT_TRUE(LocalPolicyStore::Deserialize(text, doc, error)) << text << " -> " << error;
  return LocalPolicyStore::Serialize(doc);
}

// The counterpart of Normalise for text that must be refused: only the message is returned, and
// the partly filled document is dropped without being checked. If the text is accepted after all,
// the message is empty, as the last test here shows, so the caller's comparison fails as well.
std::string ParseError(const std::string& text) {
  LocalPolicy doc;
  std::string error;
  EXPECT_FALSE(LocalPolicyStore::Deserialize(text, doc, error)) << text;
  return error;
}

// The tail the writer gives a policy without rules or agents, in the order it writes the four
// lists. It has no braces, so a row can put it after default_action and close the object itself.
constexpr const char* kEmptyLists = R"("process_rules":[],"file_rules":[],"network_rules":[],"agents":[])";

// Rows compare the whole text, so the order of members, the lack of spaces and the choice of which
// defaults are written out are all fixed here. A member added to the writer's output changes
// nearly every expected string.
TEST(PolicyDoc, NormalisedOutput) {
  struct Case {
    std::string in;
    std::string out;
  };
  // A std::string rather than the bare constant, because two string literals or character pointers
  // can't be joined with +.
  const std::string lists = kEmptyLists;
  // In the ports row, "0080-0443" becomes "80-443", "53-53" becomes the integer 53 and "22"
  // becomes 22. The integer 70000 is written back as it came, whereas a string above 65535 is
  // refused in the failures test below. The destination with both a host and an ip keeps neither,
  // only its port and proto.
  const Case cases[] = {
      {R"({"version":1})", R"({"version":1,"default_action":"log",)" + lists + "}"},
      // default_action: null is not sent, any string kept (empty included)
      {R"({"version":2,"default_action":null})", R"({"version":2,"default_action":"log",)" + lists + "}"},
      {R"({"version":2,"default_action":""})", R"({"version":2,"default_action":"",)" + lists + "}"},
      // the first occurrence of a repeated key counts; unknown members are ignored
      {R"({"version":3,"version":4,"extra":{"a":[1]}})", R"({"version":3,"default_action":"log",)" + lists + "}"},
      // text after a NUL byte is not part of the document
      {std::string(R"({"version":5})") + '\0' + "garbage", R"({"version":5,"default_action":"log",)" + lists + "}"},
      {R"({"version":1,"process_rules":[{"id":"r","app":"/bin/x","action":"deny"}]})",
       R"({"version":1,"default_action":"log","process_rules":[{"id":"r","agent":"*","app":"/bin/x","action":"deny","no_event":false,"enabled":true,"source":"local"}],"file_rules":[],"network_rules":[],"agents":[]})"},
      // null optional members keep their defaults; source is never read
      {R"({"version":1,"process_rules":[{"id":"r","app":"/a","action":"allow","enabled":null,"no_event":null,"source":"org","agent":"claude","argv_pattern":"--x *","vendor_group":"g","vendor_group_label":"G"}]})",
       R"({"version":1,"default_action":"log","process_rules":[{"id":"r","agent":"claude","app":"/a","action":"allow","no_event":false,"enabled":true,"vendor_group":"g","vendor_group_label":"G","argv_pattern":"--x *","source":"local"}],"file_rules":[],"network_rules":[],"agents":[]})"},
      {R"({"version":1,"file_rules":[{"id":"f","path":"/Users/*/.ssh/**","operation":"read","action":"deny","no_event":true,"enabled":false,"source":"vendor"}]})",
       R"({"version":1,"default_action":"log","process_rules":[],"file_rules":[{"id":"f","path":"/Users/*/.ssh/**","operation":"read","action":"deny","no_event":true,"enabled":false,"source":"local"}],"network_rules":[],"agents":[]})"},
      // slot markers keep their place and lose every other member
      {R"({"version":1,"process_rules":[{"id":"a","app":"/a","action":"deny"},{"_personal_slot":true,"id":"x"}],"file_rules":[{"_personal_slot":true}],"network_rules":[{"_personal_slot":true}]})",
       R"({"version":1,"default_action":"log","process_rules":[{"id":"a","agent":"*","app":"/a","action":"deny","no_event":false,"enabled":true,"source":"local"},{"_personal_slot":true}],"file_rules":[{"_personal_slot":true}],"network_rules":[{"_personal_slot":true}],"agents":[]})"},
      {R"({"version":1,"network_rules":[{"id":"n","action":"allow","destinations":[{"ip":"10.0.0.1","port":"80-443"}]}]})",
       R"({"version":1,"default_action":"log","process_rules":[],"file_rules":[],"network_rules":[{"id":"n","action":"allow","no_event":false,"enabled":true,"match_loopback":false,"destinations":[{"ip":"10.0.0.1","port":"80-443","proto":"any"}],"source":"local"}],"agents":[]})"},
      // ports: leading zeros dropped, equal ends and single numbers become one integer; two kinds: no kind key
      {R"({"version":1,"network_rules":[{"id":"n","action":"deny","match_loopback":true,"destinations":[{"host":"a.example","port":"0080-0443","proto":"tcp"},{"cidr":"10.0.0.0/8","port":"53-53","proto":"udp"},{"host":"h","port":"22"},{"host":"h","ip":"1.2.3.4","port":70000}]}]})",
       R"({"version":1,"default_action":"log","process_rules":[],"file_rules":[],"network_rules":[{"id":"n","action":"deny","no_event":false,"enabled":true,"match_loopback":true,"destinations":[{"host":"a.example","port":"80-443","proto":"tcp"},{"cidr":"10.0.0.0/8","port":53,"proto":"udp"},{"host":"h","port":22,"proto":"any"},{"port":70000,"proto":"any"}],"source":"local"}],"agents":[]})"},
      // agents: enabled ones always carry a macOS block; disabled ones only when given
      {R"({"version":1,"agents":[{"name":"aider"},{"name":"claude","enabled":false},{"name":"x","display_name":"X","enabled":false,"macos":{"team_id":"T"},"block":true,"source":"vendor"}]})",
       R"({"version":1,"default_action":"log","process_rules":[],"file_rules":[],"network_rules":[],"agents":[{"name":"aider","enabled":true,"macos":{"team_id":"","signing_id":""},"source":"local"},{"name":"claude","enabled":false,"source":"local"},{"name":"x","display_name":"X","enabled":false,"macos":{"team_id":"T","signing_id":""},"source":"local"}]})"},
      // strings are escaped as JSON requires (an embedded NUL included)
      {"{\"version\":1,\"file_rules\":[{\"id\":\"q\\\"\\\\\\u0000\",\"path\":\"/a\\nb\",\"operation\":\"any\",\"action\":\"deny\"}]}",
       R"({"version":1,"default_action":"log","process_rules":[],"file_rules":[{"id":"q\"\\\u0000","path":"/a\nb","operation":"any","action":"deny","no_event":false,"enabled":true,"source":"local"}],"network_rules":[],"agents":[]})"},
  };
  // Rows have no names, so the input text is printed to tell which one failed.
  for (const Case& c : cases) {
    EXPECT_EQ(Normalise(c.in), c.out) << c.in;
    // The written text is a fixed point.
    EXPECT_EQ(Normalise(c.out), c.out);
  }
}

// The number in a message is the position in the array, with slot markers counted: the unknown
// operation after one rule and one marker is reported at file_rules[2]. The first rule in that row
// has no path and is still passed over, so a missing path is not a structural error; the store's
// validation step judges paths.
TEST(PolicyDoc, ParseFailures) {
  struct Case {
    std::string in;
    std::string error;
  };
  // Shared by four rows: no version at all, the fraction 1.0, the string "1", and 2147483648,
  // which is one more than a signed 32-bit integer can hold.
  const std::string not_int = "top-level 'version' field missing or not an integer";
  const Case cases[] = {
      {"", "JSON parse error or root is not an object"},
      {"[1]", "JSON parse error or root is not an object"},
      {R"({"version":1,})", "JSON parse error or root is not an object"},
      {R"({"version":1} x)", "JSON parse error or root is not an object"},
      {R"({"version":1 /* c */})", "JSON parse error or root is not an object"},
      {R"({})", not_int},
      {R"({"version":1.0})", not_int},
      {R"({"version":"1"})", not_int},
      {R"({"version":2147483648})", not_int},
      {R"({"version":1,"process_rules":{}})", "top-level 'process_rules' must be an array"},
      {R"({"version":1,"file_rules":1})", "top-level 'file_rules' must be an array"},
      {R"({"version":1,"network_rules":"x"})", "top-level 'network_rules' must be an array"},
      {R"({"version":1,"agents":null})", "top-level 'agents' must be an array"},
      {R"({"version":1,"process_rules":[1]})", "process_rules[0] is not an object"},
      // An optional member of another type is no member at all: its default
      // could loosen the rule.
      {R"({"version":2,"default_action":7})", "the policy 'default_action' must be a string"},
      {R"({"version":1,"process_rules":[{"id":"r","app":"/a","action":"allow","enabled":"false"}]})",
       "process_rules[0] 'enabled' must be true or false"},
      {R"({"version":1,"process_rules":[{"id":"r","app":"/a","action":"allow","no_event":1}]})",
       "process_rules[0] 'no_event' must be true or false"},
      {R"({"version":1,"agents":[{"name":"x","display_name":5}]})", "agents[0] 'display_name' must be a string"},
      {R"({"version":1,"process_rules":[{"_personal_slot":false}]})", "process_rules[0] missing or invalid 'id'"},
      {R"({"version":1,"process_rules":[{"id":"a","app":"/a"}]})", "process_rules[0] missing or invalid 'action'"},
      {R"({"version":1,"process_rules":[{"id":"a","action":"Deny"}]})",
       "process_rules[0] has unknown action 'Deny' (must be 'allow' or 'deny')"},
      {"{\"version\":1,\"process_rules\":[{\"id\":\"a\",\"action\":\"deny\\u0000x\"}]}",
       "process_rules[0] has unknown action 'deny' (must be 'allow' or 'deny')"},
      {R"({"version":1,"file_rules":[{"id":"a","operation":"any","action":"deny"},{"_personal_slot":true},{"id":"c","operation":"write","action":"deny"}]})",
       "file_rules[2] has unknown operation 'write'"},
      {R"({"version":1,"file_rules":[{"id":"a","action":"deny"}]})", "file_rules[0] missing or invalid 'operation'"},
      {R"({"version":1,"network_rules":[{"id":"n","action":"deny","destinations":[]},[]]})",
       "network_rules[1] is not an object"},
      {R"({"version":1,"network_rules":[{"id":"n","action":"deny"}]})",
       "network_rules[0]: network_rule missing required 'destinations' field"},
      {R"({"version":1,"network_rules":[{"id":"n","action":"block","destinations":[]}]})",
       "network_rules[0]: network_rule has unknown action 'block' (must be 'allow' or 'deny'; embedded NULs rejected)"},
      {R"({"version":1,"network_rules":[{"id":"n","action":"deny","destinations":{}}]})",
       "network_rules[0]: network_rule 'destinations' must be an array"},
      {R"({"version":1,"network_rules":[{"id":"n","action":"deny","destinations":[1]}]})",
       "network_rules[0]: network_rule destination: destinations[] entry is not an object"},
      {R"({"version":1,"network_rules":[{"id":"n","action":"deny","destinations":[{"host":1}]}]})",
       "network_rules[0]: network_rule destination: destination 'host' must be a string"},
      {R"({"version":1,"network_rules":[{"id":"n","action":"deny","destinations":[{"ip":"1.1.1.1","port":"-80"}]}]})",
       "network_rules[0]: network_rule destination: destination 'port' range must be 'lo-hi' with both endpoints as decimal port numbers in [0, 65535]"},
      {R"({"version":1,"network_rules":[{"id":"n","action":"deny","destinations":[{"ip":"1.1.1.1","port":"80-"}]}]})",
       "network_rules[0]: network_rule destination: destination 'port' range must be 'lo-hi' with both endpoints as decimal port numbers in [0, 65535]"},
      {R"({"version":1,"network_rules":[{"id":"n","action":"deny","destinations":[{"ip":"1.1.1.1","port":"65536"}]}]})",
       "network_rules[0]: network_rule destination: destination 'port' string is not a valid port number (expected decimal digits in [0, 65535])"},
      {R"({"version":1,"network_rules":[{"id":"n","action":"deny","destinations":[{"ip":"1.1.1.1","port":true}]}]})",
       "network_rules[0]: network_rule destination: destination 'port' must be int or 'lo-hi' string"},
      {R"({"version":1,"network_rules":[{"id":"n","action":"deny","destinations":[{"ip":"1.1.1.1","proto":"icmp"}]}]})",
       "network_rules[0]: network_rule destination: destination has unknown proto 'icmp' (must be tcp|udp|any)"},
      {R"({"version":1,"agents":[{"name":"a"},"b"]})", "agents[1] is not an object"},
      {R"({"version":1,"agents":[{"display_name":"a"}]})", "agents[0] missing or invalid 'name'"},
  };
  // The match is exact, so a change of wording in the reader must be made here too. The prefix
  // with the list name and index is part of the message under test.
  for (const Case& c : cases) EXPECT_EQ(ParseError(c.in), c.error) << c.in;

  // Deep nesting is refused as malformed input, not by exhausting the stack.
  const std::string deep = R"({"version":1,"x":)" + std::string(200000, '[');
  // The 200000 brackets are never closed, so this text is malformed whatever depth the reader
  // allows. What counts is that the call returns with the ordinary message; a reader that used
  // stack for each bracket without a limit could bring down the whole test process.
  EXPECT_EQ(ParseError(deep), "JSON parse error or root is not an object");
  // The shared hostile inputs must all end in the same root-level message, so none of them may get
  // as far as the checks on single members. The case name is printed because the texts themselves
  // may be hard to read.
  for (const auto& c : testsupport::HostileJsonCases()) {
    EXPECT_EQ(ParseError(c.text), "JSON parse error or root is not an object") << c.name;
  }
}

// A caller that wants defaults for absent members has to pass a fresh LocalPolicy. Reusing a
// filled one would carry its old default_action into the next document.
TEST(PolicyDoc, DeserializeFillsInPlaceAndClearsError) {
  // Members absent from the text keep the caller's values.
  LocalPolicy doc;
  // This differs from the "log" that a fresh document has, so a value that was kept can be told
  // from a default that was filled in.
  doc.default_action = "deny";
  // Starts non-empty so that the check below can see it being cleared. Callers may therefore reuse
  // one error string for several reads.
  std::string error = "stale";
  ASSERT_TRUE(LocalPolicyStore::Deserialize(R"({"version":9})", doc, error));
  EXPECT_EQ(error, "");
  EXPECT_EQ(doc.version, 9);
  EXPECT_EQ(doc.default_action, "deny");
}

}  // namespace
}  // namespace vantorell::applist
