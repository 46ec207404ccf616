// The application's reader and writer of the local policy against the
// daemon's own format library: what the daemon writes reads back, and what
// the application writes the daemon reads as the same document, apart from
// "default_action" (never written by the application) and slot markers
// (skipped on reading, never written).
#include <gtest/gtest.h>

#include "VantorellMenu/Models/LocalPolicy.h"
#include "daemon/applist/policy_doc/local_policy_doc.h"

namespace {

namespace doc = vantorell::applist;
using vantorell::menu::DecodeReply;
using vantorell::menu::LocalPolicy;

// Builds a document whose lists mix filled entries, sparse entries and slot markers. The marker
// stands first among the process rules, in the middle of the file rules and last among the network
// rules, so skipping is tried at each position.
doc::PolicyDocument EveryField() {
  doc::PolicyDocument d;
  d.version = 12;
  d.default_action = "deny";

  doc::ProcessRule git;
  git.id = "p-git";
  git.agent = "claude";
  git.app = "/usr/bin/git";
  git.action = doc::RuleAction::kDeny;
  git.no_event = true;
  git.enabled = false;
  git.vendor_group = "user:tools";
  git.vendor_group_label = "Tools";
  git.argv_pattern = "push *";
  // Sets just an id and an app, so the round trip also covers the values that the library gives to
  // untouched fields.
  doc::ProcessRule plain;
  plain.id = "p-curl";
  plain.app = "curl";
  d.process_rules = {doc::PolicyDocument::ProcessSlot{}, git, plain};

  doc::FileRule ssh;
  ssh.id = "f-ssh";
  ssh.path = "/Users/*/.ssh/**";
  ssh.operation = doc::Operation::kRead;
  ssh.action = doc::RuleAction::kDeny;
  doc::FileRule tmp;
  tmp.id = "f-tmp";
  // The literal is split because a hex escape takes as many hex digits as follow it: without the
  // break, the "e" would be read as part of \x9F.
  tmp.path = "/tmp/stra\xC3\x9F" "e/*";
  tmp.operation = doc::Operation::kModify;
  tmp.vendor_group = "pack";
  tmp.vendor_group_label = "Pack";
  d.file_rules = {ssh, doc::PolicyDocument::FileSlot{}, tmp};

  doc::NetworkRule net;
  net.id = "n-1";
  net.action = doc::RuleAction::kDeny;
  net.match_loopback = true;
  net.no_event = true;
  doc::Destination host;
  host.kind = doc::Destination::kHost;
  host.value = "example.com";
  // Equal ends mean a single port, here 443. The next destination has a true range, 8000 to 9000,
  // and the third leaves port and protocol at their defaults.
  host.port_lo = host.port_hi = 443;
  host.proto = doc::Destination::kTcp;
  doc::Destination cidr;
  cidr.kind = doc::Destination::kCidr;
  cidr.value = "10.0.0.0/8";
  cidr.port_lo = 8000;
  cidr.port_hi = 9000;
  cidr.proto = doc::Destination::kUdp;
  doc::Destination ip;
  ip.kind = doc::Destination::kIp;
  ip.value = "192.168.1.1";
  net.destinations = {host, cidr, ip};
  d.network_rules = {net, doc::PolicyDocument::NetworkSlot{}};

  doc::AppListEntry tool;
  tool.name = "MyTool";
  tool.display_name = "My Tool";
  tool.macos = doc::MacosBlock{"TEAM123", "com.example.tool"};
  doc::AppListEntry off;
  off.name = "cursor";
  off.enabled = false;
  d.agents = {tool, off};
  return d;
}

// Takes the document by value, so the caller's original keeps its markers. The order of the
// remaining entries is unchanged, which matters because the lists are compared in order.
doc::PolicyDocument WithoutSlotMarkers(doc::PolicyDocument d) {
  // Generic because the three lists have different element types, each with its own slot type to
  // test for.
  auto drop = [](auto& list, auto isSlot) { std::erase_if(list, isSlot); };
  drop(d.process_rules, [](const auto& e) { return std::holds_alternative<doc::PolicyDocument::ProcessSlot>(e); });
  drop(d.file_rules, [](const auto& e) { return std::holds_alternative<doc::PolicyDocument::FileSlot>(e); });
  drop(d.network_rules, [](const auto& e) { return std::holds_alternative<doc::PolicyDocument::NetworkSlot>(e); });
  return d;
}

TEST(PolicyDocCross, DaemonTextReadsBackAsTheSameDocument) {
  const doc::PolicyDocument original = EveryField();
  const LocalPolicy app = DecodeReply<LocalPolicy>(doc::WritePolicyDocument(original));
  EXPECT_TRUE(app.hadSlotMarkers);
  // Three entries less one marker leave two. These checks are ASSERTs because the next lines index
  // into the lists, which would be out of range if an entry had been lost.
  ASSERT_EQ(app.processRules.size(), 2u);
  ASSERT_EQ(app.networkRules.size(), 1u);
  ASSERT_EQ(app.networkRules[0].destinations.size(), 3u);

  doc::PolicyDocument back;
  std::string error;
  // Stops the test on a refused text, since comparing a document that was not parsed would only
  // add noise.
  ASSERT_TRUE(doc::ParsePolicyDocument(app.toJson(), back, error)) << error;
  doc::PolicyDocument expected = WithoutSlotMarkers(original);
  EXPECT_EQ(back.default_action, "log");  // the daemon's default for a document without one
  // The original says "deny", which the application does not write. Taking over the parsed value
  // here, after checking it, lets the next line compare whole documents at once.
  expected.default_action = back.default_action;
  EXPECT_EQ(back, expected);

  // And the other way: the application's text is the daemon's fixed point.
  EXPECT_EQ(DecodeReply<LocalPolicy>(doc::WritePolicyDocument(back)).toJson(), app.toJson());
}

TEST(PolicyDocCross, MinimalDocumentKeepsItsAbsentLists) {
  doc::PolicyDocument minimal;
  minimal.version = 3;
  // Only the version is set, so the lists reach the application as the daemon writes them for an
  // otherwise untouched document.
  const LocalPolicy app = DecodeReply<LocalPolicy>(doc::WritePolicyDocument(minimal));
  doc::PolicyDocument back;
  std::string error;
  ASSERT_TRUE(doc::ParsePolicyDocument(app.toJson(), back, error)) << error;
  // Whole equality needs no adjustment of default_action here: the application leaves it out, and
  // the parser's default equals that of a fresh document.
  EXPECT_EQ(back, minimal);
}

}  // namespace
