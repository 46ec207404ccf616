// The policy tools: the views the rule tabs embed (JSON viewer, smart
// optimise, test-path bar, user-group header) and the main window's sheets.
#include <QLabel>
#include <QVBoxLayout>

#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Models/PolicyTemplates.h"
#include "VantorellMenu/Models/StatusNotices.h"
#include "VantorellMenu/Views/Composites/ExternalChangeBanner.h"
#include "VantorellMenu/Views/Composites/TestPathBar.h"
#include "VantorellMenu/Views/Composites/LocalPolicyEmptyStateCard.h"
#include "VantorellMenu/Views/Composites/ProtectionNoticeBanner.h"
#include "VantorellMenu/Views/ImportConfirmDialog.h"
#include "VantorellMenu/Views/PolicyAlerts.h"
#include "VantorellMenu/Views/Modals/LiveChangesDialog.h"
#include "VantorellMenu/Views/Modals/TemplatesPickerDialog.h"
#include "VantorellMenu/Views/Composites/UserGroupHeader.h"
#include "VantorellMenu/Views/Modals/JsonViewerDialog.h"
#include "VantorellMenu/Views/Modals/SmartOptimizeDialog.h"
#include "screens/ScreenKit.h"

namespace vantorell::menu {
namespace {

// A themed parent so the sheet reads the scheme as it would in the window.
struct ThemedHost {
  // The widget is already constructed when this body runs, although it is declared below. Each
  // shot declares its host before its dialog, so the dialog is destroyed first and removes itself
  // from the host. In the reverse order the host would try to delete a child that lives on the
  // stack.
  explicit ThemedHost(tokens::Scheme scheme) { ThemePalette::apply(&widget, scheme); }
  QWidget widget;
};

QImage JsonViewerShot(tokens::Scheme scheme) {
  ThemedHost host(scheme);
  // The text is already indented and is handed to the dialog as it stands. It holds one filled
  // list among empty ones, so both forms appear in the picture.
  QString json = QStringLiteral(
      "{\n  \"agents\": [],\n  \"file_rules\": [\n    {\n      \"action\": \"deny\",\n      \"enabled\": true,\n"
      "      \"id\": \"deny-ssh\",\n      \"operation\": \"any\",\n      \"path\": \"/Users/*/.ssh/**\"\n    }\n  ],\n"
      "  \"network_rules\": [],\n  \"process_rules\": []\n}");
  JsonViewerDialog dialog(QStringLiteral("Local policy JSON"), QStringLiteral("Version 7 \u00b7 as saved on the daemon"),
                          json, [] {}, &host.widget);
  return screens::Grab(dialog);
}

// Only the path and the two numbers are set. The parent and sample fields keep their defaults
// unless the caller fills them, as is done for one suggestion below.
NoiseSuggestion Suggestion(std::string path, int64_t count, int64_t pct) {
  NoiseSuggestion s;
  s.path = std::move(path);
  s.count = count;
  s.pct = pct;
  return s;
}

// With empty set, the suggestions and added paths are left out while the title and callbacks stay,
// so the dialog shows its state for nothing to suggest.
QImage SmartOptimizeShot(bool empty) {
  ThemedHost host(screens::PassScheme());
  SmartOptimizeDialog::Inputs in;
  in.domainTitle = QStringLiteral("File");
  if (!empty) {
    // This suggestion is the only one with a parent folder and sample paths. The parent's share,
    // 52, is larger than the path's own 37, as it must be for a folder that contains it.
    NoiseSuggestion a = Suggestion("/Users/dev/proj/node_modules/.cache", 12345, 37);
    a.parentPath = "/Users/dev/proj/node_modules";
    a.parentPct = 52;
    a.samplePaths = {"/Users/dev/proj/node_modules/.cache/a", "/Users/dev/proj/node_modules/.cache/b"};
    NoiseSuggestion b = Suggestion("/private/tmp/claude-build", 2210, 9);
    NoiseSuggestion c = Suggestion("[fe80::1]:53/udp", 180, 2);
    in.suggestions = {a, b, c};
    // The string repeats the path of suggestion b exactly, so the list has one entry that has
    // already been added.
    in.addedPaths = {"/private/tmp/claude-build"};
  }
  in.displayLabel = [](const NoiseSuggestion& s) { return NoiseSuggestion::displayPath(s.path); };
  in.addBlockedReason = [](const NoiseSuggestion& s) -> std::optional<std::string> {
    // front() needs a path that is not empty, which holds for the three suggestions above.
    // "[fe80::1]:53/udp" starts with a bracket and gets the reason; the two file paths get nullopt
    // and can be added.
    if (s.path.front() == '[') return std::string("IPv6 \u2014 edit JSON");
    return std::nullopt;
  };
  in.onAdd = [](const NoiseSuggestion&) { return true; };
  in.onClose = [] {};
  SmartOptimizeDialog dialog(std::move(in), &host.widget);
  return screens::Grab(dialog);
}

// The results are put in by hand and no rule is evaluated, so the picture depends on the bars
// alone. It covers a deny hit, an allow hit, a miss and a bar nobody has typed in.
QImage TestPathShot(tokens::Scheme scheme) {
  QWidget frame;
  frame.setFixedWidth(760);
  ThemePalette::apply(&frame, scheme);
  auto* column = new QVBoxLayout(&frame);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* hit = new TestPathBar(QStringLiteral("/path/to/file"), nullptr, &frame);
  hit->setInput(QStringLiteral("/Users/dev/.ssh/id_ed25519"));
  hit->setResult(PolicyTestSimulator::Hit{9, "deny-ssh", RuleAction::deny}, true);
  auto* allow = new TestPathBar(QStringLiteral("/path/to/file"), nullptr, &frame);
  allow->setInput(QStringLiteral("/Users/dev/proj/src/main.cc"));
  allow->setResult(PolicyTestSimulator::Hit{0, "allow-proj", RuleAction::allow}, false);
  auto* miss = new TestPathBar(QStringLiteral("command, e.g. /usr/bin/curl"), nullptr, &frame);
  miss->setInput(QStringLiteral("/usr/bin/nc"));
  // An empty result together with an input stands for a miss. The last bar gets neither call,
  // which keeps "no rule matches" apart from "nothing tested yet".
  miss->setResult(std::nullopt, false);
  auto* empty = new TestPathBar(QStringLiteral("/path/to/file"), nullptr, &frame);
  // The order in this list is the order of the bars from top to bottom.
  for (QWidget* w : {static_cast<QWidget*>(hit), static_cast<QWidget*>(allow), static_cast<QWidget*>(miss),
                     static_cast<QWidget*>(empty)}) {
    column->addWidget(w);
  }
  return screens::Grab(frame);
}

QImage GroupHeaderShot(tokens::Scheme scheme) {
  QWidget frame;
  frame.setFixedWidth(560);
  ThemePalette::apply(&frame, scheme);
  auto* column = new QVBoxLayout(&frame);
  column->setContentsMargins(12, 10, 12, 10);
  column->setSpacing(10);
  auto action = [](const UserGroupAction&) {};
  // The two numbers set the state: 5 and 2 for a group that is partly on, 3 and 3 for one fully
  // on, 2 and 0 for one that is off. This group also has no common action, hence the nullopt in
  // place of a choice.
  UserGroupHeader::Inputs partly{{"user:1", "Build caches", 5, 2, std::nullopt}, true, [] {}, {}, action, std::nullopt};
  UserGroupHeader::Inputs on{{"user:2", "Secrets", 3, 3, RuleActionChoice::deny},
                             false, [] {}, {}, action,
                             QStringLiteral("1 rule in this group never applies: an allow rule above it covers it.")};
  UserGroupHeader::Inputs off{{"user:3", "Scratch folders", 2, 0, RuleActionChoice::allow}, false, [] {}, {}, action,
                              std::nullopt};
  // The name is longer than the 560 pixel frame can show on one line and the counts have four
  // digits, so the header has to make room for both.
  UserGroupHeader::Inputs longName{
      {"user:4", "A very long group name that cannot fit on one line of the rule list at all", 1234, 1234,
       RuleActionChoice::log},
      false, [] {}, {}, action, std::nullopt};
  // The action handler is left empty here, while the other headers get one that does nothing. That
  // difference marks the group as read-only; its counts and choice look like those of an ordinary
  // group.
  UserGroupHeader::Inputs readOnly{{"user:5", "Read-only group", 4, 4, RuleActionChoice::allow}, false, [] {}, {}, {},
                                   std::nullopt};
  for (const auto& in : {partly, on, off, longName, readOnly}) column->addWidget(new UserGroupHeader(in, &frame));
  return screens::Grab(frame);
}

// The diff, the draft flag and the demoted count are passed straight to the dialog, so they need
// not agree with any real file. noBackupReason stays empty unless a caller gives a text.
QImage ImportShot(bool draft, PolicyJSON::Diff diff, int64_t demoted, tokens::Scheme scheme,
                  std::optional<std::string> noBackupReason = std::nullopt) {
  ThemedHost host(scheme);
  // The path is deliberately long, so the picture shows how the dialog fits a path wider than its
  // text area.
  std::string path = "/Users/ana/Downloads/policies/shared-with-the-team/archive/2026/"
                     "orvane-policy-backup-2026-12-31T21-07-09.json";
  ImportConfirmDialog dialog({diff, path, draft, demoted, std::move(noBackupReason)}, [] {}, [] {}, &host.widget);
  return screens::Grab(dialog);
}

// The action and the remaining fields keep their defaults, so two rules made here can differ only
// in id and path.
FileRule FileRuleOf(std::string id, std::string path) {
  FileRule r;
  r.id = std::move(id);
  r.path = std::move(path);
  return r;
}

QImage LiveChangesShot(bool onlyReordered) {
  ThemedHost host(screens::PassScheme());
  LocalPolicy baseline, live;
  baseline.fileRules = {FileRuleOf("a", "/a/**"), FileRuleOf("b", "/b/**")};
  if (onlyReordered) {
    live.fileRules = {FileRuleOf("b", "/b/**"), FileRuleOf("a", "/a/**")};
  } else {
    live.fileRules = {FileRuleOf("a", "/a/**"), FileRuleOf("b", "/b/changed/**"), FileRuleOf("c", "/c/**")};
  }
  LiveChangesDialog dialog(baseline, live, {7, 9}, [] {}, [] {}, &host.widget);
  return screens::Grab(dialog);
}

QImage BannerShot() {
  QWidget frame;
  frame.setFixedWidth(900);
  ThemePalette::apply(&frame, screens::PassScheme());
  auto* column = new QVBoxLayout(&frame);
  column->setContentsMargins(0, 0, 0, 0);
  // The two banners differ in all three numbers, the last being 1 here and 0 below, so both cases
  // can be compared in one picture.
  column->addWidget(new ExternalChangeBanner({7, 9, 1}, [] {}, [] {}, &frame));
  column->addWidget(new ExternalChangeBanner({12, 13, 0}, [] {}, [] {}, &frame));
  return screens::Grab(frame);
}

// Saved rules that can't be read: the banner with its two remedies over the
// card the rule lists show instead of rules.
QImage UnreadableRulesShot() {
  QWidget frame;
  frame.setFixedWidth(900);
  ThemePalette::apply(&frame, screens::PassScheme());
  auto* column = new QVBoxLayout(&frame);
  column->setContentsMargins(0, 0, 0, 16);
  column->addWidget(new ProtectionNoticeBanner(ProtectionNotice::unreadableRules(), {}, &frame));
  ModeCapabilities caps;
  caps.edition = Edition::personal;
  // The read state has to be set before the card is given the capabilities, since the card chooses
  // its content from them.
  caps.heldRules = PolicyReadState::unreadable;
  auto* card = new LocalPolicyEmptyStateCard(Edition::personal, &frame);
  // This overload takes the capabilities and is not QWidget's plain show(). The card becomes
  // visible with the frame it belongs to.
  card->show(caps);
  column->addWidget(card);
  return screens::Grab(frame);
}

// The band for each thing the daemon's status says it could not carry or
// check, in the order of the band's choice.
QImage StatusNoticesShot() {
  QWidget frame;
  frame.setFixedWidth(1024);
  ThemePalette::apply(&frame, screens::PassScheme());
  auto* column = new QVBoxLayout(&frame);
  column->setContentsMargins(0, 0, 0, 16);
  column->setSpacing(12);
  // Only the status is filled in. StatusNoticesOf decides which notices it yields and in which
  // order, so a change to its rules shows up in this picture without an edit here.
  DaemonStatus status;
  status.networkStateStatus = "too_large";
  status.networkAddressesCut = 14467;
  // Three hosts lost addresses but only two are named below, so the notice has to cope with more
  // hosts than names.
  status.networkAddressesCutHosts = 3;
  status.networkAddressesCutNames = std::vector<std::string>{"cdn.example.com", "downloads.example.net"};
  status.localPolicyStatus = "over_bound";
  // The id is already shortened with an ellipsis in this text, as the notice would receive it, and
  // is long enough to test how the banner wraps an unbroken word.
  status.localPolicyBound = "process_rule 'iiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiii\u2026 (300 bytes)' id "
                            "is 300 bytes; the limit is 256";
  status.orgPolicyStatus = "refused_too_large";
  // The numbers agree with the status beside them: 1690112 bytes is over the limit of 1048576. The
  // same holds for the 300 destinations against 256 below.
  status.orgPolicyBound = "the last organisation policy was refused: in force, its process_acl, file_acl and "
                          "agent_settings would take 1690112 bytes; the limit is 1048576";
  status.orgNetworkPolicyStatus = "too_large";
  status.orgNetworkPolicyBound = "network rule 'corp-egress' has 300 destinations; the limit is 256";
  for (const StatusNotice& notice : StatusNoticesOf(status)) {
    column->addWidget(new ProtectionNoticeBanner(notice.asProtectionNotice(), {}, &frame));
  }
  return screens::Grab(frame);
}

// The dialog gets the application's real templates and not samples, so this picture changes
// whenever a template is added or reworded.
QImage TemplatesShot(bool dirty) {
  ThemedHost host(screens::PassScheme());
  TemplatesPickerDialog dialog(PolicyTemplates::all(), dirty, 3, [] {}, [](const Template&) {}, &host.widget);
  return screens::Grab(dialog);
}

// Every shot is built and saved in turn, and &= keeps going after a failure, so one run writes all
// the pictures it can and still reports false. Each output name must be unique, or a later picture
// would replace an earlier one.
screens::RegisterScreens reg("policy-tools", [](const QString& out) {
  const tokens::Scheme scheme = screens::PassScheme();
  bool ok = screens::Save(JsonViewerShot(scheme), out, "policy-json-viewer");
  ok &= screens::Save(SmartOptimizeShot(false), out, "policy-smart-optimize");
  ok &= screens::Save(SmartOptimizeShot(true), out, "policy-smart-optimize-empty");
  ok &= screens::Save(TestPathShot(scheme), out, "policy-test-path");
  ok &= screens::Save(GroupHeaderShot(scheme), out, "policy-group-header");
  // The two import pictures differ in more than the draft flag: this one has 2, 1, 1, 0 in its
  // diff and 3 demoted rules, the next one only a 2 in the last place and 1 demoted.
  ok &= screens::Save(ImportShot(false, {2, 1, 1, 0}, 3, scheme), out, "policy-import-confirm");
  ok &= screens::Save(ImportShot(true, {0, 0, 0, 2}, 1, scheme), out, "policy-import-confirm-draft");
  // The sizes bear out the message, 1248311 bytes being above the 1048064 that can be read back.
  // The closing sentence comes from ReplacedRulesFate, so its wording stays the application's own.
  const std::string noBackup =
      "Orvane can't read your saved rules (the saved local policy is too large to read (1248311 bytes; at most "
      "1048064 are read back); it stays in force until it is replaced). " +
      ReplacedRulesFate("/Library/Application Support/Orvane/applist_local_policy.json.too-large-");
  // An empty diff and no demoted rules leave the reason for the lacking backup as the only thing
  // that sets this dialog apart.
  ok &= screens::Save(ImportShot(false, {}, 0, scheme, noBackup),
                      out, "policy-import-confirm-no-backup");
  ok &= screens::Save(UnreadableRulesShot(), out, "policy-unreadable-rules");
  ok &= screens::Save(StatusNoticesShot(), out, "policy-status-notices");
  ok &= screens::Save(LiveChangesShot(false), out, "policy-live-changes");
  ok &= screens::Save(LiveChangesShot(true), out, "policy-live-changes-reordered");
  ok &= screens::Save(BannerShot(), out, "policy-external-change-banner");
  ok &= screens::Save(TemplatesShot(true), out, "policy-templates");
  ok &= screens::Save(TemplatesShot(false), out, "policy-templates-clean");
  return ok;
});

}  // namespace
}  // namespace vantorell::menu
