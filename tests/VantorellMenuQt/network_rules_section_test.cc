// The network tab's controller over a policy view model talking to a
// FakeDaemon: smart optimise, the test bar's hit and hit row, where new rules
// land (and what Save & Apply then sends), the edit gate, group actions and
// the highlight pulse on an injected clock. Also the list's headless rules.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

#include "VantorellMenu/ViewModels/NetworkRuleListModel.h"
#include "VantorellMenu/ViewModels/NetworkRulesSectionController.h"
#include "VantorellMenu/ViewModels/NetworkTestResult.h"
#include "VantorellMenu/Views/Composites/LocalNetworkRulesSection.h"
#include "VantorellMenu/Views/Composites/NetworkRuleRow.h"
#include "VantorellMenu/Views/Composites/NetworkTestConnectionBar.h"
#include "VantorellMenu/Views/Sections/NetworkRulesSection.h"
#include "shared/json/json_text.h"
#include "support/DaemonScene.h"
#include "support/FakeAuthorizationServices.h"
#include "support/PolicyScene.h"

namespace vantorell::menu {
namespace {

using testing::PolicyScene;
using testing::WaitFor;

// Makes a one-destination rule on TCP port 443. noEvent follows the action: set for an allow,
// clear for a deny. So an allow made here is a silent one, and a test that wants a logging rule
// has to clear noEvent itself, as HelpTextsCommonActionAndIPv6Count does.
NetworkRule N(std::string id, DestKind kind, std::string value, RuleAction action = RuleAction::allow,
              std::optional<std::string> group = {}, std::optional<std::string> label = {}) {
  NetworkRule r;
  r.id = std::move(id);
  r.action = action;
  r.noEvent = action == RuleAction::allow;
  r.destinations = {Destination::make(kind, std::move(value), 443, 443, NetProto::tcp)};
  r.vendorGroup = std::move(group);
  r.vendorGroupLabel = std::move(label);
  return r;
}

LocalPolicy WithNetwork(std::vector<NetworkRule> rules) {
  LocalPolicy p;
  p.networkRules = std::move(rules);
  return p;
}

// A scheduler the test fires by hand.
struct ManualClock {
  // Shared between the pending list and the cancel function handed to the controller, so a cancel
  // that comes after elapse() has dropped the entry still writes to live memory.
  struct Pending {
    int ms;
    std::function<void()> fire;
    bool cancelled = false;
  };
  std::vector<std::shared_ptr<Pending>> pending;
  // The returned function keeps a pointer to this clock, so the clock must outlive the controller
  // that holds it. Cancelling sets a flag and leaves the entry in the list, which lets a test look
  // at a cancelled timer afterwards.
  NetworkRulesSectionController::Scheduler scheduler() {
    return [this](int ms, std::function<void()> fire) {
      auto p = std::make_shared<Pending>(Pending{ms, std::move(fire)});
      pending.push_back(p);
      return std::function<void()>([p] { p->cancelled = true; });
    };
  }
  // Fires every live timer.
  void elapse() {
    // The list is moved out before anything fires. A callback that schedules again then appends to
    // a fresh list, not to the one being walked, and its timer waits for the next elapse(). It
    // also leaves `pending` empty for later checks.
    auto due = std::move(pending);
    for (auto& p : due) {
      if (!p->cancelled) p->fire();
    }
  }
};

// Puts the controller on a policy view model that has been refreshed once from the fake daemon.
// Tests drive the controller through c(), steer it with gateOpen and clock, and read from scene()
// what was sent.
class Section {
 public:
  explicit Section(const LocalPolicy& live, bool canEdit = true)
      : scene_(7, live.toJson()),
        vm_(PolicyViewModel::Options{scene_.socketPath(), std::make_shared<FakeAuthorizationServices>(), {}}) {
    bool done = false;
    // refresh() answers later through its callback, so the constructor waits for it. The
    // controller built below then starts from the loaded rules, not from an empty policy.
    vm_.refresh([&] { done = true; });
    EXPECT_TRUE(WaitFor([&] { return done; }));
    ModeCapabilities caps;
    caps.canEditDenyRules = canEdit;
    caps.edition = Edition::personal;
    // The gate is a function that reads gateOpen at the moment it is called, so a test can close
    // the gate after the Section has been built.
    controller_ = std::make_unique<NetworkRulesSectionController>(
        vm_, NetworkRulesSectionController::Options{caps, [this] { return gateOpen; }, clock.scheduler(), {}});
  }
  NetworkRulesSectionController& c() { return *controller_; }
  PolicyViewModel& vm() { return vm_; }
  PolicyScene& scene() { return scene_; }
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const NetworkRule& r : c().rules()) out.push_back(r.id);
    return out;
  }
  // The optional keeps "no answer yet" apart from "answered no": the wait ends on either answer,
  // and the result is true for a successful save alone. A timeout also gives false.
  bool save() {
    std::optional<bool> result;
    vm_.saveDraft([&](bool ok) { result = ok; });
    return WaitFor([&] { return result.has_value(); }) && *result;
  }

  bool gateOpen = true;
  ManualClock clock;

 private:
  // Declaration order matters: vm_ needs the socket path of scene_, and the controller refers to
  // vm_. Destruction runs the other way, so the controller goes first, while the view model and
  // the clock still exist.
  PolicyScene scene_;
  PolicyViewModel vm_;
  std::unique_ptr<NetworkRulesSectionController> controller_;
};

TEST(NetworkRulesSection, SmartOptimizeSendsOneRequestAndBlocksIPv6Suggestions) {
  Section s(WithNetwork({N("n1", DestKind::host, "a.example")}));
  // The reply is queued before the request is made. It offers one IPv6 and one IPv4 destination,
  // so both outcomes of the add check come from the same answer.
  s.scene().daemon().enqueue(testing::FakeDaemonScript().respond([](const std::string&) {
    return std::string(R"({"domain":"network","total":9,"suggestions":[)"
                       R"({"path":"fd00::1:443/tcp","count":5,"pct":55,"sample_paths":[]},)"
                       R"({"path":"10.0.0.5:5432/tcp","count":4,"pct":44,"sample_paths":[]}]})") +
           "\n";
  }));
  s.c().runSmartOptimize();
  // Pressed again while the first request is still unanswered. The second press must be dropped,
  // which the one-element list of requests below proves.
  s.c().runSmartOptimize();
  ASSERT_TRUE(WaitFor([&] { return s.c().smartOptimizeVisible(); }));
  EXPECT_EQ(s.scene().requestsFor("analyze_noise"),
            std::vector<std::string>{R"({"cmd":"analyze_noise","domain":"network"})"});
  const auto& suggestions = s.c().smartOptimizeResult()->suggestions;
  ASSERT_EQ(suggestions.size(), 2u);
  EXPECT_EQ(NetworkRulesSectionController::smartAddBlockedReason(suggestions[0]), "IPv6 — edit JSON");
  EXPECT_EQ(NetworkRulesSectionController::smartAddBlockedReason(suggestions[1]), std::nullopt);
  EXPECT_TRUE(s.c().addSuggestion(suggestions[1]));
  // Added suggestions are remembered by their full path text, port and protocol included.
  EXPECT_EQ(s.c().smartAddedPaths(), std::set<std::string>{"10.0.0.5:5432/tcp"});

  // While another sheet is up a press does nothing.
  s.c().closeSmartOptimize();
  // Opens the JSON sheet, so the next press finds another sheet in the way. Loading is checked
  // straight after it, with no wait in between, because a refused press must not even begin.
  s.c().viewJson();
  s.c().runSmartOptimize();
  EXPECT_FALSE(s.c().smartOptimizeLoading());
}

TEST(NetworkRulesSection, TestBarHitsAndTheRowThatHoldsThem) {
  Section s(WithNetwork({N("n1", DestKind::host, "api.example.com"),
                         N("p1", DestKind::ip, "192.168.9.9", RuleAction::deny, "acme", "Acme"),
                         N("p2", DestKind::ip, "192.168.9.8", RuleAction::deny, "acme", "Acme"),
                         N("n4", DestKind::cidr, "10.0.0.0/8", RuleAction::deny)}));
  // Takes the same path as the bar: set the input, then build the result from the controller's own
  // input and hit. A match reads "number action fidelity"; no match gives the fixed text alone.
  auto shown = [&](const std::string& input) {
    s.c().setTestInput(input);
    NetworkTestResult r = NetworkTestResult::make(s.c().testInput(), s.c().hit());
    if (r.kind == NetworkTestResult::Kind::noMatch) return std::string(network_test_texts::kNoMatch);
    return r.ruleNumber + " " + r.actionText + " " + r.fidelity;
  };
  // Blank input is not an error; it reads the same as an address that no rule covers.
  EXPECT_EQ(shown("  "), "no rule matches · logged (allow + record)");
  // Host names match whatever their case. A hit on a host rule is labelled approximate, while the
  // address and range hits below are labelled simulated.
  EXPECT_EQ(shown("API.example.com:443"), "#1 allow (approximate)");
  EXPECT_EQ(shown("10.1.2.3:443"), "#4 deny (simulated)");
  // Rows count from 0 and a pack takes a single one: n1 is row 0, the acme pack row 1 and n4 row
  // 2. Rule number and row index therefore drift apart after a pack.
  EXPECT_EQ(s.c().hitRow(), 2u);  // the pack is one row
  EXPECT_EQ(shown("192.168.9.8:443"), "#3 deny (simulated)");
  // Rule #3 sits inside the pack, so the hit row is the pack's row while ruleId still names the
  // exact member.
  EXPECT_EQ(s.c().hitRow(), 1u);
  EXPECT_EQ(s.c().hit()->ruleId, "p2");
  EXPECT_EQ(shown("[::1]:443"), "no rule matches · logged (allow + record)");
}

TEST(NetworkRulesSection, NewDenyRulesAreAppendedEvenFromAddAllowAtTop) {
  Section s(WithNetwork({N("n1", DestKind::host, "a.example"), N("n2", DestKind::host, "b.example")}));
  s.c().addRuleAtTop();
  ASSERT_TRUE(s.c().dialog());
  EXPECT_FALSE(s.c().dialog()->groupPreset);  // no group field
  // A deny goes to the end even though the dialog was opened for the top. The same route with an
  // allow, further down, does put the rule first.
  s.c().submitDialog(N("d1", DestKind::host, "evil.example", RuleAction::deny), false);
  EXPECT_FALSE(s.c().dialog());
  EXPECT_EQ(s.ids(), (std::vector<std::string>{"n1", "n2", "d1"}));

  s.c().addRuleAtTop();
  s.c().submitDialog(N("a1", DestKind::host, "ok.example"), false);
  EXPECT_EQ(s.ids(), (std::vector<std::string>{"a1", "n1", "n2", "d1"}));

  s.c().addRule();
  // none() is a preset of its own: the dialog has a group field, set to no group. That differs
  // from the unset preset above, where the field is absent.
  EXPECT_EQ(s.c().dialog()->groupPreset, GroupChoice::none());
  // unchanged() on a new rule leaves it without a group, and addRule() appends it behind the deny.
  s.c().submitDialogGrouped(N("a2", DestKind::host, "later.example"), false, GroupChoice::unchanged());
  EXPECT_EQ(s.ids(), (std::vector<std::string>{"a1", "n1", "n2", "d1", "a2"}));

  ASSERT_TRUE(s.save());
  auto sent = s.scene().requestsFor("set_local_policy");
  ASSERT_EQ(sent.size(), 1u);
  const std::string& body = sent[0];
  // The order of the rules must survive into the request, so the check compares where the ids
  // stand in the one body sent: a1 before n1, n2 before d1, d1 before a2.
  EXPECT_LT(body.find(R"("id":"n2")"), body.find(R"("id":"d1")"));
  EXPECT_LT(body.find(R"("id":"d1")"), body.find(R"("id":"a2")"));
  EXPECT_LT(body.find(R"("id":"a1")"), body.find(R"("id":"n1")"));
}

TEST(NetworkRulesSection, AClosedGateStillClosesTheDialogAndChangesNothing) {
  Section s(WithNetwork({N("n1", DestKind::host, "a.example")}));
  s.gateOpen = false;
  s.c().addRule();
  // With the gate closed the submitted rule is dropped, yet no dialog may be left open afterwards.
  s.c().submitDialogGrouped(N("a2", DestKind::host, "x.example"), false, GroupChoice::none());
  EXPECT_FALSE(s.c().dialog());
  s.c().toggleEnabled("n1", false);
  s.c().deleteRule("n1");
  // The edit function would overwrite the value if it were applied to the stored rule; the
  // unchanged "a.example" below shows that it was not.
  s.c().inlineEdit("n1", [](NetworkRule& r) { r.destinations[0].value = "changed"; });
  s.c().groupRename("user:g");
  ASSERT_EQ(s.c().rules().size(), 1u);
  EXPECT_EQ(s.c().rules()[0].destinations[0].value, "a.example");
  EXPECT_TRUE(s.c().rules()[0].enabled);
  // Refused actions must not leave a draft that differs from the loaded policy, or the tab would
  // offer a save with nothing in it.
  EXPECT_FALSE(s.vm().isDirty());
}

TEST(NetworkRulesSection, EditingKeepsTheUserGroupAndGroupActionsOpenTheirDialogs) {
  Section s(WithNetwork({N("g1", DestKind::host, "a.example", RuleAction::allow, "user:w", "Work"),
                         N("v1", DestKind::host, "b.example", RuleAction::allow, "acme", "Acme")}));
  s.c().editRule(s.c().rules()[0]);
  // A group key that starts with "user:" is carried into the dialog, so saving an edit does not
  // take the rule out of its group.
  EXPECT_EQ(s.c().dialog()->groupPreset, GroupChoice::existing("user:w"));
  s.c().cancelDialog();
  s.c().editRule(s.c().rules()[1]);
  // The rule does carry the group "acme", but a key without the "user:" prefix is not offered as a
  // group choice, so the preset is none().
  EXPECT_EQ(s.c().dialog()->groupPreset, GroupChoice::none());
  s.c().cancelDialog();

  s.c().groupRename("user:w");
  ASSERT_TRUE(s.c().renameTarget());
  EXPECT_EQ(s.c().renameError("work"), std::nullopt);  // its own name
  s.c().confirmRename("Home");
  EXPECT_EQ(s.c().rules()[0].vendorGroupLabel, "Home");

  s.c().groupDelete("user:w");
  // The title is built from the current state: the new label from the rename above, and the
  // singular "rule" for a count of one.
  EXPECT_EQ(s.c().deleteTitle(), "Delete group “Home” and its 1 rule?");
  s.c().confirmDelete();
  EXPECT_EQ(s.ids(), std::vector<std::string>{"v1"});
  // No rule carries this key, so there is nothing to confirm and no delete target is set.
  s.c().groupDelete("user:gone");
  EXPECT_FALSE(s.c().deleteTarget());
}

TEST(NetworkRulesSection, HighlightOpensTheGroupAndASecondRequestRestartsThePulse) {
  Section s(WithNetwork({N("n1", DestKind::host, "a.example"),
                         N("g1", DestKind::host, "b.example", RuleAction::allow, "user:w", "Work")}));
  s.c().consumePendingHighlight("g1");
  EXPECT_EQ(s.c().highlightedRuleId(), "g1");
  EXPECT_EQ(s.c().expandedGroupKeys(), std::set<std::string>{"user:w"});
  ASSERT_EQ(s.clock.pending.size(), 1u);
  EXPECT_EQ(s.clock.pending[0]->ms, 1500);
  s.c().consumePendingHighlight("missing");  // no rule: still highlighted, nothing opens
  // Index 0 is still the first request's timer, since cancelling only marks it. Without the
  // cancel, the old timer would cut the second highlight short.
  EXPECT_TRUE(s.clock.pending[0]->cancelled);
  EXPECT_EQ(s.c().highlightedRuleId(), "missing");
  // Fires the second timer alone, as the first is marked cancelled, and that ends the highlight.
  s.clock.elapse();
  EXPECT_EQ(s.c().highlightedRuleId(), std::nullopt);
  s.c().consumePendingHighlight(std::nullopt);
  // elapse() emptied the list, so an entry here could come only from the nullopt request, which
  // must start no timer.
  EXPECT_TRUE(s.clock.pending.empty());
}

// --- The list's headless rules ------------------------------------------------

// The whole tab over a policy view model that has loaded `live`, in a
// personal install with the edit right.
struct LoadedTab {
  // Builds the widget on top of an already loaded view model, so its first list shows the real
  // rules. The tab is declared last and so is destroyed before the view model it refers to.
  explicit LoadedTab(const LocalPolicy& live)
      : scene(7, live.toJson()),
        vm(PolicyViewModel::Options{scene.socketPath(), std::make_shared<FakeAuthorizationServices>(), {}}) {
    bool loaded = false;
    vm.refresh([&] { loaded = true; });
    EXPECT_TRUE(WaitFor([&] { return loaded; }));
    NetworkRulesSection::Inputs in;
    in.caps = [] {
      ModeCapabilities caps;
      caps.canEditDenyRules = true;
      caps.edition = Edition::personal;
      return caps;
    };
    tab = std::make_unique<NetworkRulesSection>(vm, std::move(in));
  }
  PolicyScene scene;
  PolicyViewModel vm;
  std::unique_ptr<NetworkRulesSection> tab;
};

// The shadowing findings are worked out away from the GUI thread and reach
// the rows when the analysis ends; a test-bar keystroke, with the rules as
// they were, starts no new analysis.
TEST(NetworkRulesSection, ShadowFindingsArriveFromTheAnalysisAndReachTheRows) {
  NetworkRule lan = N("lan", DestKind::cidr, "10.0.0.0/8");
  NetworkRule deny = N("deny", DestKind::ip, "10.1.2.3", RuleAction::deny);
  LoadedTab loaded(WithNetwork({lan, deny}));
  NetworkRulesSection& tab = *loaded.tab;
  // Checked before the first wait, while the analysis started by building the tab has not yet been
  // taken as ended.
  EXPECT_TRUE(tab.controller().shadowAnalysis().running());
  // Looks the row up again on each call instead of keeping a pointer. The help text sits on the
  // row's parent widget, not on the row itself.
  const auto help = [&] { return tab.list()->ruleRow("deny")->parentWidget()->toolTip(); };
  ASSERT_TRUE(WaitFor([&] { return help().contains("Never applies"); })) << help().toStdString();
  EXPECT_TRUE(tab.controller().shadows().contains("deny"));

  tab.controller().setTestInput("10.1.2.3:443");
  EXPECT_FALSE(tab.controller().shadowAnalysis().running());
  EXPECT_TRUE(help().contains("Never applies"));
}

// Typing into the tab's test bar, key by key: the rows the list showed before
// the first key are the rows it shows after the last, the hit now marked.
TEST(NetworkRulesSection, TypingATestKeepsTheRowsAndMarksTheHit) {
  LoadedTab loaded(WithNetwork({N("n1", DestKind::host, "api.example.com"),
                                N("n2", DestKind::cidr, "10.0.0.0/8", RuleAction::deny),
                                N("n3", DestKind::host, "b.example")}));
  NetworkRulesSection& tab = *loaded.tab;
  tab.resize(800, 500);
  tab.show();
  // The findings must be in before the rows are recorded; arriving later, they could change the
  // list between the two looks and blur what the typing did.
  ASSERT_TRUE(WaitFor([&] { return !tab.controller().shadowAnalysis().running(); }));
  const std::vector<QWidget*> rows = tab.list()->rowWidgets();
  ASSERT_EQ(rows.size(), 3u);
  NetworkRuleRow* first = tab.list()->ruleRow("n1");
  QTest::keyClicks(tab.testBar()->field(), "10.1.2.3:443");
  ASSERT_EQ(tab.controller().hitRow(), 1u);
  // Compares widget pointers, so it holds only if the very same widgets are still there in the
  // same order. Rebuilt rows with equal content would fail.
  EXPECT_EQ(tab.list()->rowWidgets(), rows);
  EXPECT_EQ(tab.list()->ruleRow("n1"), first);
  EXPECT_NE(first->graphicsEffect(), nullptr);  // before the hit: faded
  EXPECT_EQ(tab.list()->ruleRow("n3")->graphicsEffect(), nullptr);
}

TEST(NetworkRuleList, HelpTextsCommonActionAndIPv6Count) {
  NetworkRule deny = N("d", DestKind::cidr, "10.0.0.0/8", RuleAction::deny);
  // Ports 0 to 0 with any protocol stand for no limit, and the help text shortens them to ":any".
  // The second destination keeps its port and prints ":443/tcp".
  deny.destinations[0].portLo = deny.destinations[0].portHi = 0;
  deny.destinations[0].proto = NetProto::any;
  deny.destinations.push_back(Destination::make(DestKind::ip, "192.168.1.5", 443, 443, NetProto::tcp));
  EXPECT_EQ(network_list::userRuleHelpText(deny), "DENY\n10.0.0.0/8:any\n192.168.1.5:443/tcp");
  NetworkRule log = N("l", DestKind::host, "h");
  // An allow whose noEvent is clear is shown as LOG. Disabling the rule does not change that
  // heading.
  log.noEvent = false;
  log.enabled = false;
  EXPECT_TRUE(network_list::userRuleHelpText(log).starts_with("LOG\n"));
  EXPECT_TRUE(network_list::userGroupHelpText({log}).starts_with("1 RULES\nLOG"));

  // A common choice exists only when the rules agree. An empty list has none, and neither has a
  // deny beside an allow.
  EXPECT_EQ(network_list::aggregateChoice({}), std::nullopt);
  EXPECT_EQ(network_list::aggregateChoice({deny, N("a", DestKind::host, "h")}), std::nullopt);
  EXPECT_EQ(network_list::aggregateChoice({deny, deny}), RuleActionChoice::deny);
  // Both rules have the action allow, but one logs and the other is silent, so they count as
  // different choices.
  EXPECT_EQ(network_list::aggregateChoice({log, N("a", DestKind::host, "h")}), std::nullopt);

  NetworkRule v6 = N("v", DestKind::ip, "2001:db8::1");
  v6.destinations.push_back(Destination::make(DestKind::ip, "::1", 0, 0, NetProto::any));
  v6.destinations.push_back(Destination::make(DestKind::cidr, "fe80::/10", 0, 0, NetProto::any));
  // A colon alone does not make a destination IPv6: this one is a host and is not counted. The
  // total is 3, from 2001:db8::1, ::1 and fe80::/10, although their rule is disabled.
  v6.destinations.push_back(Destination::make(DestKind::host, "host:8080", 0, 0, NetProto::any));
  v6.enabled = false;
  EXPECT_EQ(network_list::v6DestinationCount({deny, v6}), 3);
  EXPECT_EQ(network_list::v6NoticeCountLine(1), "1 destination uses IPv6");
  EXPECT_EQ(network_list::v6NoticeCountLine(2), "2 destinations use IPv6");
}

TEST(NetworkRuleList, HeaderButtonsFollowRightsAndCallbacks) {
  ModeCapabilities caps;
  network_list::HeaderCallbacks all{true, true, true, true, true};
  using B = network_list::HeaderButton;
  // Without the edit right just the JSON view remains, even with all the callbacks supplied.
  EXPECT_EQ(network_list::headerButtons(caps, all, false), std::vector<B>{B::viewJson});
  caps.canEditDenyRules = true;
  // Passing true as the last argument removes addAtTop and leaves the order of the other buttons
  // as it was.
  EXPECT_EQ(network_list::headerButtons(caps, all, true),
            (std::vector<B>{B::smartOptimize, B::viewJson, B::newGroup, B::addRule}));
  EXPECT_EQ(network_list::headerButtons(caps, all, false),
            (std::vector<B>{B::smartOptimize, B::viewJson, B::addAtTop, B::newGroup, B::addRule}));
  EXPECT_FALSE(network_list::emptyStateHasButton(ModeCapabilities{}, true));
}

TEST(NetworkRuleList, SelectionEditingAndKeys) {
  const std::vector<NetworkRule> rules = {N("n1", DestKind::host, "a"),
                                          N("p1", DestKind::host, "b", RuleAction::allow, "acme", "Acme"),
                                          N("g1", DestKind::host, "c", RuleAction::allow, "user:w", "Work")};
  EXPECT_EQ(network_list::selectedUserRule("user:n1", rules)->id, "n1");
  // These ids must select nothing: the first two use the plain-rule prefix for rules that belong
  // to a group, the others use the prefixes of pack and member rows.
  for (const char* id : {"user:p1", "user:g1", "vendor:p1", "member:g1"}) {
    EXPECT_EQ(network_list::selectedUserRule(std::string(id), rules), std::nullopt) << id;
  }
  EXPECT_EQ(network_list::selectedUserRule(std::nullopt, rules), std::nullopt);

  network_list::ListState st;
  st.setEditing("user:n1");
  EXPECT_EQ(st.selectedRowID, "user:n1");  // starting an edit selects its row
  // With the focus set, the nullopt results that follow come from the edit in progress and from
  // the kind of row, not from a missing focus.
  st.listFocused = true;
  EXPECT_EQ(st.returnTarget(rules), std::nullopt);  // not while editing
  EXPECT_EQ(st.deleteTarget(rules), std::nullopt);
  st.select("vendor:p1");
  EXPECT_EQ(st.editingRowID, std::nullopt);  // another selection ends the edit
  EXPECT_EQ(st.returnTarget(rules), std::nullopt);
  st.select("user:n1");
  EXPECT_EQ(st.returnTarget(rules)->id, "n1");
  EXPECT_EQ(st.deleteTarget(rules), "n1");

  st.setEditing("user:n1");
  std::vector<NetworkRule> twoDests = rules;
  // A second destination makes n1 unfit for editing in the row, so the same edit survives with
  // `rules` and ends with `twoDests`.
  twoDests[0].destinations.push_back(Destination::make(DestKind::ip, "1.2.3.4", 0, 0, NetProto::any));
  st.clearEditingIfIneligible(rules, true);
  EXPECT_EQ(st.editingRowID, "user:n1");
  st.clearEditingIfIneligible(twoDests, true);
  EXPECT_EQ(st.editingRowID, std::nullopt);
  st.setEditing("user:n1");
  // The rule itself still qualifies here; false as the second argument is enough to end the edit.
  st.clearEditingIfIneligible(rules, false);
  EXPECT_EQ(st.editingRowID, std::nullopt);

  // A late leave of row A never clears the hover row B has taken.
  auto h = network_list::nextHoveredRowID(std::nullopt, "A", true);
  h = network_list::nextHoveredRowID(h, "B", true);
  h = network_list::nextHoveredRowID(h, "A", false);
  EXPECT_EQ(h, "B");
  // A leave does clear the hover when it comes from the row that holds it.
  EXPECT_EQ(network_list::nextHoveredRowID(h, "B", false), std::nullopt);
  EXPECT_DOUBLE_EQ(network_list::rowOpacity(true, true), 0.225);
}

}  // namespace
}  // namespace vantorell::menu
