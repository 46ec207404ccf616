// The network tab's screens: the tab over a FakeDaemon policy in the light
// and the dark scheme (a single rule, a vendor pack holding IPv6
// destinations, a user group, the IPv6 notice and a test-bar hit), the
// add-rule dialog as it opens, and the same dialog with one destination row
// per kind of mistake.
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/ViewModels/PolicyViewModel.h"
#include "VantorellMenu/Views/Sections/NetworkRulesSection.h"
#include "support/DaemonScene.h"
#include "support/FakeAuthorizationServices.h"
#include "support/PolicyScene.h"

#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Modals/AppListAddNetworkRuleDialog.h"
#include "screens/ScreenKit.h"

namespace vantorell::menu::screens {
namespace {

// The field is cleared first so that the text replaces what is there, and keyClicks sends one key
// event per character, so the field's own edit handling runs as it would for a user.
void Type(QLineEdit* field, const QString& text) {
  field->clear();
  QTest::keyClicks(field, text);
}

// Each block gives its dialog a scope of its own, so one dialog is gone before the next is built.
// The results are joined with &=, which does not short-circuit: one failed save still lets the
// later pictures be written, and the method returns false at the end.
bool DialogScreens(const QString& out) {
  bool ok = true;
  {
    AppListAddNetworkRuleDialog dialog(nullptr, PassScheme(), [] {}, [](const NetworkRule&, bool) {});
    ok &= Save(Grab(dialog), out, "dialog-network-add");
  }
  {
    // Opened in the other scheme, then the appearance turns to this pass's:
    // every colour follows.
    AppListAddNetworkRuleDialog dialog(nullptr, OtherScheme(), [] {}, [](const NetworkRule&, bool) {});
    // The dialog has to be shown and its events handled before the palette changes. Otherwise the
    // switch would reach a dialog that had never been painted in the other scheme, and the picture
    // would not test a change of appearance.
    dialog.show();
    QApplication::processEvents();
    ThemePalette::apply(&dialog, PassScheme());
    ok &= Save(Grab(dialog), out, "dialog-network-add-switched");
  }
  {
    AppListAddNetworkRuleDialog dialog(nullptr, PassScheme(), [] {}, [](const NetworkRule&, bool) {});
    dialog.show();
    Type(dialog.rows()[0].value, "*.example.com");
    // The click has to come before rows()[1] is used, since it adds that row. The same pairing of
    // click and next index is repeated for rows 2 and 3.
    QTest::mouseClick(dialog.addDestinationButton(), Qt::LeftButton);
    // The kind is chosen before the value is typed, so the text is entered into a row that already
    // has its final kind.
    dialog.rows()[1].kind->setCurrentIndex(1);
    Type(dialog.rows()[1].value, "fe80::/10");
    QTest::mouseClick(dialog.addDestinationButton(), Qt::LeftButton);
    dialog.rows()[2].kind->setCurrentIndex(2);
    Type(dialog.rows()[2].value, "10.0.0.7");
    Type(dialog.rows()[2].port, "0-65535");
    QTest::mouseClick(dialog.addDestinationButton(), Qt::LeftButton);
    Type(dialog.rows()[3].value, "api.example.com");
    // The range runs backwards, its first port 9000 lying above its last port 8000, while the host
    // beside it is well formed.
    Type(dialog.rows()[3].port, "9000-8000");
    ok &= Save(Grab(dialog), out, "dialog-network-errors");
  }
  return ok;
}

// noEvent follows from the action: an allow rule gets true, a deny rule gets false. Leaving out
// group and label keeps both optionals empty, so the rule belongs to no group. Rules that are to
// share a group must be given the same group string.
NetworkRule Rule(std::string id, RuleAction action, std::vector<Destination> dests,
                 std::optional<std::string> group = {}, std::optional<std::string> label = {}) {
  NetworkRule r;
  r.id = std::move(id);
  r.action = action;
  r.noEvent = action == RuleAction::allow;
  r.destinations = std::move(dests);
  r.vendorGroup = std::move(group);
  r.vendorGroupLabel = std::move(label);
  return r;
}

// The policy goes through the whole path: it is written as JSON, served by the scene's daemon and
// read back by the view model before the tab is built. If the load does not finish in time, the
// method returns false and writes no picture.
bool TabScreen(const QString& out, const QString& name, tokens::Scheme scheme) {
  LocalPolicy policy;
  // A single port is passed as both ends of the range, so 443 becomes 443 to 443.
  auto d = [](DestKind k, const char* v, int port, NetProto p = NetProto::tcp) {
    return Destination::make(k, v, port, port, p);
  };
  policy.networkRules = {
      Rule("u-github", RuleAction::allow, {d(DestKind::host, "api.github.com", 443)}),
      Rule("acme-1", RuleAction::deny, {d(DestKind::cidr, "fe80::/10", 0, NetProto::any), d(DestKind::ip, "::1", 53)},
           "acme-net", "Acme network pack"),
      Rule("acme-2", RuleAction::deny, {d(DestKind::ip, "2001:db8::7", 443)}, "acme-net", "Acme network pack"),
      Rule("g-1", RuleAction::allow, {d(DestKind::cidr, "10.0.0.0/8", 5432)}, "user:0011aabb", "Databases"),
      Rule("g-2", RuleAction::deny, {d(DestKind::host, "", 0, NetProto::any)}, "user:0011aabb", "Databases"),
      Rule("u-block", RuleAction::deny, {d(DestKind::ip, "203.0.113.9", 0, NetProto::any)}),
  };
  // Index 5 is u-block, the sixth rule in the list above, so a rule inserted before it would shift
  // this line onto another rule. Both ends of its port range are set to 0 here, whatever make()
  // stored for them.
  policy.networkRules[5].destinations[0].portLo = policy.networkRules[5].destinations[0].portHi = 0;
  // The scene is declared before the view model and the window after both, so they are destroyed
  // in the reverse order: the window with its section first, then the view model, then the daemon
  // it talks to.
  testing::PolicyScene scene(7, policy.toJson());
  PolicyViewModel vm(PolicyViewModel::Options{scene.socketPath(), std::make_shared<FakeAuthorizationServices>(), {}});
  bool loaded = false;
  vm.refresh([&] { loaded = true; });
  if (!testing::WaitFor([&] { return loaded; })) return false;

  QWidget window;
  window.setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  NetworkRulesSection::Inputs in;
  ModeCapabilities caps;
  caps.canEditDenyRules = true;
  caps.edition = Edition::personal;
  // The capabilities are captured by copy, so later changes to the local caps would not reach the
  // section.
  in.caps = [caps] { return caps; };
  auto* section = new NetworkRulesSection(vm, std::move(in), &window);
  layout->addWidget(section);
  // This string must equal the group given to g-1 and g-2, or the expanded group would not be
  // theirs.
  section->controller().setExpandedGroupKeys({"user:0011aabb"});
  section->controller().setTestInput("10.2.3.4:5432");
  // The scheme comes after the tab is built, as when the appearance changes.
  ThemePalette::apply(&window, scheme);
  // A fixed size keeps the picture comparable between runs, and the events are handled after
  // show() so that layout and painting are done before the grab.
  window.resize(900, 640);
  window.show();
  QApplication::processEvents();
  return Save(window.grab().toImage(), out, name);
}

bool TabScreens(const QString& out) { return TabScreen(out, "rules-network", PassScheme()); }

// These two objects live at namespace scope, so their constructors run at program start and no
// other code in this file has to call them.
RegisterScreens reg("network-rules", DialogScreens);
RegisterScreens regTab("rules-network", TabScreens);

}  // namespace
}  // namespace vantorell::menu::screens
