// The rule library sheet (never fetched, groups, a removal to confirm, busy)
// and the popover's notice, each fed by a FakeDaemon that answers the rule
// library verbs.
#include <QElapsedTimer>
#include <QVBoxLayout>

#include "VantorellMenu/CtlClient/CtlClient.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/ViewModels/PolicyViewModel.h"
#include "VantorellMenu/ViewModels/RuleLibraryNoticeModel.h"
#include "VantorellMenu/ViewModels/RuleLibraryViewModel.h"
#include "VantorellMenu/Views/Modals/RuleLibrarySheet.h"
#include "VantorellMenu/Views/Popover/RuleLibraryNoticeBanner.h"
#include "screens/ScreenKit.h"
#include "support/FakeDaemon.h"

namespace vantorell::menu {
namespace {

using testing::FakeDaemon;
using testing::FakeDaemonScript;

const char kNeverFetched[] = R"({"ok":true,"mode":"add_on","fetched_at":"","groups":[],"unseen_added":[]})";
// The adjacent raw strings join into one JSON object without a line break inside, which matters
// because Daemon() ends the reply with a newline. The groups span three rule lists; cloud-keys is
// added and has edited entries, ssh and paste are added without edits, and shells is not added.
const char kGroups[] =
    R"({"ok":true,"mode":"add_off","fetched_at":"2026-12-01T09:30:00Z","unseen_added":["Cloud keys"],"groups":[)"
    R"({"key":"cloud-keys","label":"Cloud keys","list":"file_rules","updated_at":"2026-11-28","rule_count":4,"added":true,"differs":true,)"
    R"("edited":[{"id":"ck-aws","action":"allow","target":"/Users/*/.aws/**"},{"id":"ck-gcloud","action":"deny","target":"/Users/*/.config/gcloud/**"}]},)"
    R"({"key":"ssh","label":"SSH keys","list":"file_rules","updated_at":"2026-11-02","rule_count":1,"added":true},)"
    R"({"key":"shells","label":"Remote shells","list":"process_rules","updated_at":"2026-10-15","rule_count":3},)"
    R"({"key":"paste","label":"Paste sites","list":"network_rules","updated_at":"2026-09-30","rule_count":12,"added":true}]})";

// Events are handled in slices of up to 20 ms until done() holds or 5 seconds have passed. It does
// not report which of the two happened, so callers that need to know must check their own
// condition.
void Settle(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 5000) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The reply is captured by copy, because the responder is called long after this method has
// returned. A request is recognised by the verb's name anywhere in its text; all others get a bare
// ok, so actions succeed without changing what the next read returns.
std::unique_ptr<FakeDaemon> Daemon(const std::string& getReply) {
  auto daemon = std::make_unique<FakeDaemon>();
  daemon->setDefault(FakeDaemonScript().respond([getReply](const std::string& request) {
    if (request.find("rule_library_get") != std::string::npos) return getReply + "\n";
    return std::string("{\"ok\":true}\n");
  }));
  return daemon;
}

// The daemon is declared first and so outlives the policy model, the client and the sheet that
// talk to its socket. The optional stage step changes the sheet once its state has arrived and
// before it is shown.
bool Sheet(const QString& out, const QString& name, const char* reply, tokens::Scheme scheme,
           const std::function<void(RuleLibrarySheet&)>& stage = {}) {
  auto daemon = Daemon(reply);
  PolicyViewModel::Options options;
  options.socketPath = daemon->socketPath();
  PolicyViewModel policy(options);
  auto client = std::make_shared<RuleLibraryClient>(std::make_shared<CtlClient>(daemon->socketPath()));
  RuleLibrarySheet sheet(std::make_unique<RuleLibraryViewModel>(client, policy), policy, scheme);
  // The wait has to come before stage, since a stage step reads the state and picks a group from
  // it.
  Settle([&] { return sheet.model().state().has_value(); });
  if (stage) stage(sheet);
  QApplication::processEvents();
  sheet.show();
  QApplication::processEvents();
  return screens::Save(sheet.grab().toImage(), out, name);
}

// The host is built before the model loads, so it is in place when the result arrives and the
// frame is grabbed with the notice already laid out.
bool Notice(const QString& out, const QString& name, const std::string& reply, tokens::Scheme scheme) {
  auto daemon = Daemon(reply);
  RuleLibraryNoticeModel model(std::make_shared<RuleLibraryClient>(std::make_shared<CtlClient>(daemon->socketPath())));
  QWidget frame;
  frame.setFixedWidth(340);
  ThemePalette::apply(&frame, scheme);
  // The style sheet paints the scheme's surface colour behind the notice. The colour is turned
  // into its hex name because a style sheet takes text.
  frame.setStyleSheet(QString("background:%1").arg(ToQColor(ThemePalette(scheme).surface().bg).name()));
  auto* column = new QVBoxLayout(&frame);
  column->setContentsMargins(0, 8, 0, 40);
  auto* host = new RuleLibraryNoticeHost(model, &frame);
  column->addWidget(host);
  column->addStretch();
  bool read = false;
  // The flag is set by the callback and Settle watches it, so the grab waits for the daemon's
  // answer.
  model.load(true, [&] { read = true; });
  Settle([&] { return read; });
  return screens::Save(screens::Grab(frame), out, name);
}

screens::RegisterScreens reg("rule-library", [](const QString& out) {
  bool ok = Sheet(out, "rule-library-sheet-never-fetched", kNeverFetched, screens::PassScheme());
  ok &= Sheet(out, "rule-library-sheet-groups", kGroups, screens::PassScheme());
  ok &= Sheet(out, "rule-library-sheet-confirm", kGroups, screens::PassScheme(), [](RuleLibrarySheet& sheet) {
    // Group 0 is cloud-keys, the one with edited entries in kGroups, so the request to remove it
    // has the user's edits to mention. Reordering the groups there would change this picture.
    sheet.model().requestRemove(sheet.model().state()->groups.at(0));
  });
  ok &= Sheet(out, "rule-library-sheet-busy", kGroups, screens::PassScheme(), [](RuleLibrarySheet& sheet) {
    // The view's current inputs are copied, altered and rendered again, past the model. No action
    // is really running, so the busy state cannot end before the grab.
    RuleLibraryView::Inputs inputs = sheet.view()->inputs();
    inputs.busy = true;
    inputs.note = RuleLibraryCopy::Note{"Another rule library action is still running.", true};
    sheet.view()->render(inputs);
  });
  ok &= Notice(out, "rule-library-notice", kGroups, screens::PassScheme());
  // The daemon kept only the newest labels.
  ok &= Notice(out, "rule-library-notice-cut", std::string(kGroups).insert(1, R"("truncated":true,)"),
               screens::PassScheme());
  return ok;
});

}  // namespace
}  // namespace vantorell::menu
