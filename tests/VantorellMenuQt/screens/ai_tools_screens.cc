// The AI Tools tab, the add-an-AI-tool sheet and the rename sheet, drawn from
// scripted inputs (no daemon).
#include <QApplication>
#include <QVBoxLayout>

#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/ViewModels/AddAgentPickerViewModel.h"
#include "VantorellMenu/Views/Composites/AIToolsList.h"
#include "VantorellMenu/Views/Modals/AddAgentDialog.h"
#include "VantorellMenu/Views/Modals/RenameAgentDialog.h"
#include "screens/ScreenKit.h"

namespace vantorell::menu {
namespace {

// The column and the list are children of the stack-allocated host, so Qt deletes them with it on
// return. The fixed 760 by 620 size keeps every list screen the same size, however many rows it
// has.
QImage GrabList(const AIToolsList::Inputs& inputs) {
  QWidget host;
  ThemePalette::apply(&host, screens::PassScheme());
  auto* column = new QVBoxLayout(&host);
  column->setContentsMargins(16, 16, 16, 16);
  auto* list = new AIToolsList({}, &host);
  list->update(inputs);
  column->addWidget(list);
  host.resize(760, 620);
  host.show();
  QApplication::processEvents();
  return host.grab().toImage();
}

// The macOS identity is the same for each agent made here, so only the name, display name and
// enabled flag tell two of them apart.
LocalAgent UserAgent(std::string name, std::string display, bool enabled) {
  LocalAgent a;
  a.name = std::move(name);
  a.displayName = std::move(display);
  a.enabled = enabled;
  a.macos = LocalAgent::MacosIdentity{"TEAM1", "com.example.tool"};
  return a;
}

// A non-empty `root` also marks the process as a descendant of that root, as with node under
// cursor. Without one, as for ollama, only the tracked flag is set.
PickableProcess Candidate(std::string name, std::string exe, bool aiLikely, bool tracked, std::string root = {}) {
  PickableProcess p;
  p.name = std::move(name);
  p.exePath = std::move(exe);
  p.aiLikely = aiLikely;
  p.alreadyTracked = tracked;
  if (!root.empty()) {
    p.trackedKind = "descendant";
    p.trackedRoot = root;
  }
  // Derived from the path's length, so it is the same on every run: /usr/local/bin/node has 19
  // characters and gets 4019. It reads p.exePath because `exe` has already been moved from.
  p.pid = 4000 + static_cast<int64_t>(p.exePath.size());
  return p;
}

// A dialog whose candidates come from `reply` (none: the fetch fails;
// never: the fetch never answers) and whose add answers `added`.
struct DialogScript {
  std::optional<std::optional<PickableProcessesResponse>> reply;
  bool added = false;
};

// Both callbacks hold copies of the script's values and answer inside the call itself. The outer
// optional decides whether `done` runs at all, the inner one is what it receives. No script below
// sets `added`, so a submitted add is refused.
std::unique_ptr<AddAgentDialog> MakeDialog(QWidget& parent, DialogScript script) {
  auto* picker = new AddAgentPickerViewModel([reply = script.reply](auto done) {
    if (reply) done(*reply);
  });
  auto onAdd = [added = script.added](const JSONValue&, const std::optional<std::string>&, auto done) {
    done(added, std::nullopt);
  };
  return std::make_unique<AddAgentDialog>(picker, std::move(onAdd), [] {}, &parent);
}

// Shown as the app shows it: the dialog sizes itself to each step it renders.
QImage GrabDialog(AddAgentDialog& dialog) {
  dialog.show();
  QApplication::processEvents();
  return dialog.grab().toImage();
}

// `ok &=` does not short-circuit: a screen that cannot be written fails the group, but the
// remaining ones are still rendered.
bool Render(const QString& out) {
  bool ok = true;
  const auto& fallback = BundledAgent::fallbackList();
  ok &= screens::Save(GrabList({AIToolsRow::build(fallback, {}, {}), true, false, std::nullopt}), out,
                      "ai-tools-fallback");

  std::vector<BundledAgent> live = fallback;
  live.push_back({"gemini", "Gemini CLI", BundledAgent::Source::vendor, false, true, true});
  std::vector<LocalAgent> agents = {UserAgent("mytool", "My Tool", true), UserAgent("helper", "Build helper", true)};
  AIToolsRow::SessionCounts sessions{{"claude-code", 2}, {"cursor", 1}, {"mytool", 1}};
  ok &= screens::Save(GrabList({AIToolsRow::build(live, agents, sessions), true, false, std::nullopt}), out,
                      "ai-tools-live-sessions");

  {
    // The daemon's list of watched processes never read: no count stands for none.
    AIToolsList::Inputs notKnown{AIToolsRow::build(live, agents, {}), true, false, std::nullopt};
    // Changes the groups in place, so it has to run before the inputs are grabbed.
    AIToolsRow::markSessionsNotKnown(notKnown.groups);
    notKnown.sessionsNotKnown = "Monitored list not read yet \u2014 the daemon is busy";
    ok &= screens::Save(GrabList(notKnown), out, "ai-tools-sessions-not-known");
  }

  LocalAgent cursorOff;
  cursorOff.name = "cursor";
  cursorOff.enabled = false;
  std::vector<LocalAgent> withOff = agents;
  withOff.push_back(cursorOff);
  // Index 1 is the helper. Only the copy changes, because `agents` is used again for the team
  // screen.
  withOff[1].enabled = false;
  ok &= screens::Save(GrabList({AIToolsRow::build(live, withOff, sessions), true, false, std::nullopt}), out,
                      "ai-tools-disabled-row");
  ok &= screens::Save(GrabList({AIToolsRow::build(live, agents, sessions), false, false, std::nullopt}), out,
                      "ai-tools-team");
  ok &=
      screens::Save(GrabList({AIToolsRow::build(live, withOff, {}), true, true, std::nullopt}), out, "ai-tools-dirty");
  ok &= screens::Save(GrabList({AIToolsRow::build(fallback, {cursorOff}, {}), true, true, std::nullopt}), out,
                      "ai-tools-dirty-no-user-tools");

  // Never shown itself; it outlives the dialogs, each of which ends with its own block.
  QWidget parent;
  ThemePalette::apply(&parent, screens::PassScheme());
  parent.resize(800, 600);
  {
    auto dialog = MakeDialog(parent, {});
    ok &= screens::Save(GrabDialog(*dialog), out, "add-agent-loading");
  }
  {
    // The inner type is spelled out because a bare nullopt would empty the outer optional, and the
    // fetch would then never answer instead of failing.
    auto dialog = MakeDialog(parent, {std::optional<PickableProcessesResponse>(std::nullopt)});
    ok &= screens::Save(GrabDialog(*dialog), out, "add-agent-error");
  }
  PickableProcessesResponse reply;
  reply.ok = true;
  // Order matters: index 0 is picked below and is untracked, while 1 and 2 are the tracked pair
  // reused for the all-monitored screen.
  reply.running = {Candidate("aider", "/opt/homebrew/bin/aider", true, false),
                   Candidate("node", "/usr/local/bin/node", false, true, "cursor"),
                   Candidate("ollama", "/Applications/Ollama.app/Contents/MacOS/ollama", true, true)};
  reply.recent = {Candidate("my-agent", "/Users/ana/dev/my-agent/target/release/my-agent", false, false)};
  {
    auto dialog = MakeDialog(parent, {std::optional<PickableProcessesResponse>(reply)});
    ok &= screens::Save(GrabDialog(*dialog), out, "add-agent-list");
    // The same dialog moves on from list to description to failure, so these steps cannot be
    // reordered.
    dialog->pick(reply.running[0]);
    ok &= screens::Save(GrabDialog(*dialog), out, "add-agent-describe");
    dialog->submit();
    ok &= screens::Save(GrabDialog(*dialog), out, "add-agent-failure");
  }
  {
    PickableProcessesResponse tracked;
    tracked.running = {reply.running[1], reply.running[2]};
    auto dialog = MakeDialog(parent, {std::optional<PickableProcessesResponse>(tracked)});
    ok &= screens::Save(GrabDialog(*dialog), out, "add-agent-all-monitored");
  }
  {
    RenameAgentDialog rename("mytool", "My Tool", {}, {}, &parent);
    rename.show();
    QApplication::processEvents();
    ok &= screens::Save(rename.grab().toImage(), out, "rename-agent");
  }
  return ok;
}

// Constructing this object during static initialization adds Render to the registered groups;
// nothing here calls it directly.
screens::RegisterScreens reg("ai-tools", Render);

}  // namespace
}  // namespace vantorell::menu
