// The menu application against its frame budget (16 ms on the GUI thread)
// and its start-up and idle goals, run by hand (QT_QPA_PLATFORM=offscreen is
// set when unset):
//
//   FileShadowing/<bytes>        the file rules' shadowing analysis: 100 rules,
//                                50 allow above 50 deny, patterns of ~<bytes>
//                                with a star every ~11 bytes; the automaton
//                                against the table fill it replaced (Reference)
//   FileSectionEdit/<bytes>      GUI-thread time of one edit of that policy in
//                                the File Rules tab (render included), and of a
//                                plain re-render
//   FileTabSwitch                GUI-thread time of a switch back to the File
//                                Rules tab of a main window (100 rules), the
//                                window's layout and paint included
//   FileImport/<rules>           importing a draft of that many file rules
//                                into an open File Rules tab, paint included
//   FileSaveRedraws              File Rules renders per save of an edit
//                                (counter redraws_per_save; a count, not a time)
//   NetworkTestKeystroke         GUI-thread time of one key typed into the
//                                Network Rules tab's test bar, 100 rules, the
//                                repaint included
//   NetworkTabOpen               GUI-thread time of a switch to the Network
//                                Rules tab of a main window (the tab is built
//                                anew each time) at 100 rules of 180
//                                destinations, the window's layout and paint
//                                included
//   MainWindowFirstPaint         process start of the real VantorellMenu to its
//                                main window's first paint, daemon up
//   Idle/<seconds>               CPU share and resident memory of the running
//                                app over that many seconds of status polls
//   SaveRoundTrip                an edit saved until the daemon's version is one
//                                higher, the password right in hand
//
// BENCH_MENU_BASELINE=<another VantorellMenu build> measures that one beside
// this tree's in the same run: its first paints alternate with ours, its idle
// run spans the same seconds (counters *_baseline).
//
// The daemon is the real orvaned on a temporary root; its local policy is the
// shipped templates together.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "VantorellMenu/Authorization/AuthorityAuthorizationServices.h"
#include "VantorellMenu/Authorization/AuthorizationServices.h"
#include "VantorellMenu/Preferences/PreferencesStore.h"
#include "VantorellMenu/ViewModels/BreakGlassViewModel.h"
#include "VantorellMenu/ViewModels/EventsViewModel.h"
#include "VantorellMenu/ViewModels/MainWindowModel.h"
#include "VantorellMenu/ViewModels/StatusViewModel.h"
#include "VantorellMenu/Views/MainWindow.h"
#include "VantorellMenu/Authorization/AuthorizationHelper.h"
#include "VantorellMenu/Models/PathGrammar.h"
#include "VantorellMenu/Models/PolicyTemplates.h"
#include "VantorellMenu/Models/RuleShadowing.h"
#include "VantorellMenu/ViewModels/PolicyViewModel.h"
#include "VantorellMenu/Views/Composites/NetworkTestConnectionBar.h"
#include "VantorellMenu/Views/Sections/FileRulesSection.h"
#include "VantorellMenu/Views/Sections/NetworkRulesSection.h"
#include "support/FakeAuthorizationServices.h"
#include "support/PatternCoverReference.h"
#include "support/DaemonScene.h"
#include "support/PolicyScene.h"
#include "tests/support/child_process.h"
#include "tests/support/real_daemon.h"

namespace vantorell::menu {
namespace {

using Clock = std::chrono::steady_clock;

// --- the shadowing policy ---------------------------------------------------

// A folder chain of ~`bytes` with one star per folder name; `body` picks the
// chain, so allow and deny rules of one body overlap and most are decided
// only at their last name.
std::string LongPattern(int body, size_t bytes, const std::string& last) {
  std::string p = "/Users/*/Projects/";
  for (int seg = 0; p.size() + last.size() + 8 < bytes; ++seg) {
    p += seg % 5 == 4 ? std::string("**/") : "m" + std::to_string((body + seg) % 7) + "-*/";
  }
  return p + last;
}

std::vector<FileRule> ShadowRules(size_t bytes) {
  std::vector<FileRule> rules;
  auto add = [&](std::string id, std::string path, RuleAction action) {
    FileRule r;
    r.id = std::move(id);
    r.path = std::move(path);
    r.action = action;
    r.operation = FileOperation::any;
    r.enabled = true;
    rules.push_back(std::move(r));
  };
  for (int i = 0; i < 50; ++i) add("allow" + std::to_string(i), LongPattern(i, bytes, "cache-*.tmp"), RuleAction::allow);
  // Every tenth deny lies under an allow above it: a real finding.
  for (int i = 0; i < 50; ++i) {
    add("deny" + std::to_string(i), LongPattern(i, bytes, i % 10 == 0 ? "cache-a.tmp" : "secret-*.key"),
        RuleAction::deny);
  }
  return rules;
}

const MatchGrammar kMounts{MatchGrammar::Mode::perVolume, {{"/", VolumeKind::caseInsensitiveAPFS}}};

void BM_FileShadowing(benchmark::State& state) {
  const std::vector<FileRule> rules = ShadowRules(static_cast<size_t>(state.range(0)));
  size_t found = 0;
  for (auto _ : state) {
    found = RuleShadowing::file(rules, kMounts, Edition::personal).size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["findings"] = static_cast<double>(found);
}
BENCHMARK(BM_FileShadowing)->Arg(131)->Arg(300)->Arg(900)->Unit(benchmark::kMillisecond);

// The same scan on the table fill, the form the application used before.
void BM_FileShadowingReference(benchmark::State& state) {
  const std::vector<FileRule> rules = ShadowRules(static_cast<size_t>(state.range(0)));
  size_t found = 0;
  for (auto _ : state) {
    std::vector<std::vector<PatternCover::Token>> ci, cs;
    for (const FileRule& r : rules) {
      ci.push_back(*PatternCover::tokens(PathGrammar::fold(r.path, FoldVariant::caseInsensitive)));
      cs.push_back(*PatternCover::tokens(PathGrammar::fold(r.path, FoldVariant::caseSensitive)));
    }
    found = 0;
    for (size_t i = 0; i < rules.size(); ++i) {
      if (rules[i].action != RuleAction::deny) continue;
      for (size_t j = 0; j < i; ++j) {
        if (!(testing::ReferenceCovers(ci[j], ci[i]) && testing::ReferenceCovers(cs[j], cs[i]))) continue;
        found += rules[j].action == RuleAction::allow ? 1 : 0;
        break;
      }
    }
    benchmark::DoNotOptimize(found);
  }
  state.counters["findings"] = static_cast<double>(found);
}
BENCHMARK(BM_FileShadowingReference)->Arg(131)->Arg(300)->Arg(900)->Unit(benchmark::kMillisecond);

// --- the File Rules tab -----------------------------------------------------

template <class Done>
bool Spin(Done done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

struct FileTab {
  explicit FileTab(size_t bytes, std::shared_ptr<AuthorizationServices> authorization = {}) {
    LocalPolicy p;
    p.fileRules = ShadowRules(bytes);
    scene = std::make_unique<testing::PolicyScene>(7, p.toJson());
    scene->setVolumesReply(
        R"({"ok":true,"schema_version":1,"generation":1,"mounts":[{"mount_point":"/","kind":"ci_apfs"}]})");
    vm = std::make_unique<PolicyViewModel>(PolicyViewModel::Options{scene->socketPath(), std::move(authorization), {}});
    bool done = false;
    vm->refreshWithVolumes([&] { done = true; });
    Spin([&] { return done; });
    caps.canEditDenyRules = true;
    caps.edition = Edition::personal;
    caps.pathGrammar = 2;
    FileRulesSection::Inputs in;
    in.policy = vm.get();
    in.caps = [this] { return caps; };
    in.canSubmitEdits = [] { return true; };
    tab = std::make_unique<FileRulesSection>(std::move(in));
    tab->resize(1000, 700);
    tab->show();
    settle();
  }
  void settle() {
    Spin([&] { return !tab->model().shadowAnalysis().running(); });
    QCoreApplication::processEvents();
  }
  ModeCapabilities caps;
  std::unique_ptr<testing::PolicyScene> scene;
  std::unique_ptr<PolicyViewModel> vm;
  std::unique_ptr<FileRulesSection> tab;
};

// One edit (a rule turned off and on again in turn): the GUI thread's part,
// render included; the analysis it starts ends before the next edit.
void BM_FileSectionEdit(benchmark::State& state) {
  FileTab t(static_cast<size_t>(state.range(0)));
  bool on = true;
  double worst = 0;
  for (auto _ : state) {
    on = !on;
    const auto start = Clock::now();
    t.vm->setEnabledFile("allow3", on);
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(s);
    worst = std::max(worst, s);
    t.settle();
  }
  state.counters["worst_ms"] = worst * 1e3;
  state.counters["findings"] = static_cast<double>(t.tab->model().shadows().size());
}
BENCHMARK(BM_FileSectionEdit)->Arg(131)->Arg(900)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// A re-render with the findings known (as after each published analysis).
void BM_FileSectionRerender(benchmark::State& state) {
  FileTab t(static_cast<size_t>(state.range(0)));
  int n = 0;
  for (auto _ : state) t.tab->model().setTestInput("/Users/a/Projects/x" + std::to_string(n++ % 2));
}
BENCHMARK(BM_FileSectionRerender)->Arg(131)->Arg(900)->Iterations(20)->Unit(benchmark::kMillisecond);

// --- switches, imports and saves in the File Rules tab ---------------------

// `n` plain deny rules, ids apart for each `tag`.
std::vector<FileRule> PlainRules(size_t n, const std::string& tag) {
  std::vector<FileRule> rules;
  for (size_t i = 0; i < n; ++i) {
    FileRule r;
    r.id = tag + std::to_string(i);
    r.path = "/Users/a/" + tag + "/project-" + std::to_string(i) + "/**";
    r.operation = i % 3 == 0 ? FileOperation::read : FileOperation::any;
    r.action = i % 7 == 0 ? RuleAction::allow : RuleAction::deny;
    r.noEvent = r.action == RuleAction::allow;
    r.enabled = true;
    rules.push_back(std::move(r));
  }
  return rules;
}

// `n` network rules of `destinations` hosts each (every fifth a deny), and
// one of private addresses in the middle for a test to hit.
std::vector<NetworkRule> NetworkRules(size_t n, size_t destinations) {
  std::vector<NetworkRule> rules;
  for (size_t i = 0; i < n; ++i) {
    NetworkRule r;
    r.id = "net" + std::to_string(i);
    r.action = i % 5 == 0 ? RuleAction::deny : RuleAction::allow;
    r.noEvent = r.action == RuleAction::allow;
    for (size_t d = 0; d < destinations; ++d) {
      r.destinations.push_back(i == n / 2 && d == 0
                                   ? Destination::make(DestKind::cidr, "10.0.0.0/8", 443, 443, NetProto::tcp)
                                   : Destination::make(DestKind::host,
                                                       "h" + std::to_string(d) + ".svc" + std::to_string(i) + ".example",
                                                       443, 443, NetProto::tcp));
    }
    rules.push_back(std::move(r));
  }
  return rules;
}

LocalPolicy FilePolicy() {
  LocalPolicy p;
  p.fileRules = PlainRules(100, "w");
  return p;
}

// The main window against a fake daemon: a healthy personal install whose
// local policy is `p` (100 file rules unless given).
struct Window {
  explicit Window(const LocalPolicy& p = FilePolicy()) {
    scene.setStatus(R"("standalone":true,"enforcement_active":true)");
    scene.setReply("get_local_policy", R"({"ok":true,"version":3,"standalone":true,"policy":)" + p.toJson() + "}");
    StatusViewModel::Options o;
    o.socketPath = scene.socketPath();
    status = std::make_unique<StatusViewModel>(prefs, o);
    bg = std::make_unique<BreakGlassViewModel>(scene.socketPath());
    events = std::make_unique<EventsViewModel>(scene.socketPath());
    model = std::make_unique<MainWindowModel>(*status, *bg, *events);
    policy = std::make_unique<PolicyViewModel>(PolicyViewModel::Options{scene.socketPath(), {}, {}});
    model->attachPolicy(*policy);
    bool loaded = false;
    policy->refresh([&] { loaded = true; });
    Spin([&] { return loaded; });
    status->start();
    Spin([&] { return status->isHealthy(); }, std::chrono::seconds(10));
    window = std::make_unique<MainWindow>(*model, tokens::Scheme::light);
    window->resize(1100, 760);
    window->show();
    QCoreApplication::processEvents();
  }
  ~Window() { status->stop(); }
  std::string prefsPath = "/tmp/bench-menu-prefs-" + std::to_string(::getpid()) + ".json";
  PreferencesStore prefs{prefsPath};
  testing::DaemonScene scene;
  std::unique_ptr<StatusViewModel> status;
  std::unique_ptr<BreakGlassViewModel> bg;
  std::unique_ptr<EventsViewModel> events;
  std::unique_ptr<MainWindowModel> model;
  std::unique_ptr<PolicyViewModel> policy;
  std::unique_ptr<MainWindow> window;
};

// Each iteration a switch from the Process Rules tab to `to`, the window's
// layout and paint included; the tab left behind is deleted outside the
// figures.
void TimeSwitches(benchmark::State& state, Window& w, MainSection to) {
  double worst = 0;
  for (auto _ : state) {
    w.model->setSection(MainSection::processRules);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const auto start = Clock::now();
    w.model->setSection(to);
    w.window->repaint();
    QCoreApplication::processEvents();
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(s);
    worst = std::max(worst, s);
  }
  state.counters["worst_ms"] = worst * 1e3;
}

// The switch back to the File Rules tab from the Process Rules tab (the
// first visit, when the tab is built, stays out of the figures).
void BM_FileTabSwitch(benchmark::State& state) {
  Window w;
  w.model->setSection(MainSection::fileRules);
  QCoreApplication::processEvents();
  if (!w.policy->displayed() || w.policy->displayed()->fileRules.size() != 100) return state.SkipWithError("the policy did not load");
  TimeSwitches(state, w, MainSection::fileRules);
}
BENCHMARK(BM_FileTabSwitch)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

// --- the Network Rules tab ------------------------------------------------

// One key typed into the test bar: the address grows a character a key, and
// the field is emptied again outside the figures once it is whole.
void BM_NetworkTestKeystroke(benchmark::State& state) {
  testing::PolicyScene scene(7, [] {
    LocalPolicy p;
    p.networkRules = NetworkRules(100, 3);
    return p.toJson();
  }());
  PolicyViewModel vm(PolicyViewModel::Options{scene.socketPath(), {}, {}});
  bool loaded = false;
  vm.refresh([&] { loaded = true; });
  if (!Spin([&] { return loaded; }) || !vm.displayed() || vm.displayed()->networkRules.size() != 100) {
    return state.SkipWithError("the policy did not load");
  }
  NetworkRulesSection::Inputs in;
  in.caps = [] {
    ModeCapabilities caps;
    caps.canEditDenyRules = true;
    caps.edition = Edition::personal;
    return caps;
  };
  NetworkRulesSection tab(vm, std::move(in));
  tab.resize(1000, 700);
  tab.show();
  Spin([&] { return !tab.controller().shadowAnalysis().running(); });
  QCoreApplication::processEvents();
  QLineEdit* field = tab.testBar()->field();
  const std::string address = "10.1.2.3:443";
  size_t typed = 0;
  double worst = 0;
  for (auto _ : state) {
    if (typed == address.size()) {
      state.PauseTiming();
      field->clear();
      tab.controller().setTestInput("");
      QCoreApplication::processEvents();
      typed = 0;
      state.ResumeTiming();
    }
    const auto start = Clock::now();
    const QString key(QChar(address[typed++]));
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, key);
    QCoreApplication::sendEvent(field, &press);
    tab.repaint();
    QCoreApplication::processEvents();
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(s);
    worst = std::max(worst, s);
  }
  state.counters["worst_ms"] = worst * 1e3;
}
BENCHMARK(BM_NetworkTestKeystroke)->UseManualTime()->Iterations(36)->Unit(benchmark::kMillisecond);

// A switch from the Process Rules tab to the Network Rules tab, which the
// window builds anew on each visit.
void BM_NetworkTabOpen(benchmark::State& state) {
  LocalPolicy p = FilePolicy();
  p.networkRules = NetworkRules(100, 180);
  Window w(p);
  if (!w.policy->displayed() || w.policy->displayed()->networkRules.size() != 100) return state.SkipWithError("the policy did not load");
  TimeSwitches(state, w, MainSection::networkRules);
}
BENCHMARK(BM_NetworkTabOpen)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// A policy import into an open tab of a few rules: every imported rule is a
// new row. The draft is discarded between imports, outside the figures.
void BM_FileImport(benchmark::State& state) {
  FileTab t(131);
  LocalPolicy imported;
  imported.fileRules = PlainRules(static_cast<size_t>(state.range(0)), "i");
  double worst = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!t.vm->importPolicy(imported)) return state.SkipWithError("the import was refused");
    t.tab->repaint();
    QCoreApplication::processEvents();
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(s);
    worst = std::max(worst, s);
    t.vm->discardDraft();
    t.settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  state.counters["worst_ms"] = worst * 1e3;
}
BENCHMARK(BM_FileImport)->Arg(500)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// How often the tab renders for one save of an edit, from the save's start
// to its end (the tab renders on each change its model reports).
void BM_FileSaveRedraws(benchmark::State& state) {
  FileTab t(131, std::make_shared<FakeAuthorizationServices>());
  PolicyViewModel& vm = *t.vm;
  double redraws = 0;
  int renders = 0;
  QObject::connect(&t.tab->model(), &FileRulesSectionModel::changed, [&] { ++renders; });
  bool on = true;
  for (auto _ : state) {
    on = !on;
    vm.setEnabledFile("deny3", on);
    t.settle();
    renders = 0;
    std::optional<bool> saved;
    const auto start = Clock::now();
    vm.saveDraft([&](bool ok) { saved = ok; });
    if (!Spin([&] { return saved.has_value(); }) || !*saved) return state.SkipWithError("the save did not land");
    t.settle();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    redraws += renders;
  }
  state.counters["redraws_per_save"] = redraws / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FileSaveRedraws)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// --- the real application against the real daemon ---------------------------

LocalPolicy TemplatesPolicy() {
  LocalPolicy p;
  for (const Template& t : PolicyTemplates::all()) p = PolicyViewModel::candidateForTemplateInject(t, p);
  return p;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One daemon and fixture authority for the whole run; VANTORELL_ROOT points
// this process (the save) and the application at them.
struct Daemon {
  Daemon() {
    testsupport::RealDaemon::Options o;
    o.local_policy = TemplatesPolicy().toJson();
    o.log_level = "";
    real = std::make_unique<testsupport::RealDaemon>(o);
    ::setenv("VANTORELL_ROOT", real->root().c_str(), 1);
    ok = real->StartFixtureAuthority({std::to_string(::getuid()) + ":bench-pw"}) && real->Start();
  }
  static Daemon& shared() {
    static Daemon d;
    return d;
  }
  // `home` apart for each app running at the same time (one instance a home).
  std::vector<std::string> appEnv(const std::string& home = "home") const {
    const std::string root = real->root();
    return {"HOME=" + root + "/" + home, "VANTORELL_ROOT=" + root, "QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=",
            "XDG_RUNTIME_DIR=" + root, "PATH=/usr/bin:/bin"};
  }
  std::unique_ptr<testsupport::RealDaemon> real;
  bool ok = false;
};

// The build to compare with, if one is named.
const char* BaselineApp() {
  const char* path = ::getenv("BENCH_MENU_BASELINE");
  return path && *path ? path : nullptr;
}

struct App {
  explicit App(const Daemon& d, const char* binary = VANTORELL_MENU_BIN, const std::string& name = "app")
      : log(d.real->root() + "/" + name + ".log") {
    std::remove(log.c_str());
    testsupport::SpawnSpec spec;
    spec.args = {binary};
    spec.env = d.appEnv(name == "app" ? "home" : "home-" + name);
    spec.stderr_path = log;
    started = Clock::now();
    pid = testsupport::SpawnChild(spec);
  }
  ~App() {
    if (pid > 0) testsupport::StopChild(pid, std::chrono::seconds(5));
  }
  bool painted() const { return ReadFile(log).find("main window first painted") != std::string::npos; }
  std::string log;
  Clock::time_point started;
  pid_t pid = -1;
};

void BM_MainWindowFirstPaint(benchmark::State& state) {
  Daemon& d = Daemon::shared();
  if (!d.ok) return state.SkipWithError("the daemon did not start");
  auto firstPaint = [&](const char* binary) -> std::optional<double> {
    App app(d, binary);
    if (!testsupport::PollUntil([&] { return app.painted(); }, std::chrono::seconds(20), std::chrono::milliseconds(1))) {
      state.SkipWithError(("no first paint: " + ReadFile(app.log)).c_str());
      return std::nullopt;
    }
    return std::chrono::duration<double>(Clock::now() - app.started).count();
  };
  double worst = 0, baselineSum = 0, baselineWorst = 0;
  for (auto _ : state) {
    if (BaselineApp()) {
      std::optional<double> b = firstPaint(BaselineApp());
      if (!b) return;
      baselineSum += *b;
      baselineWorst = std::max(baselineWorst, *b);
    }
    std::optional<double> s = firstPaint(VANTORELL_MENU_BIN);
    if (!s) return;
    state.SetIterationTime(*s);
    worst = std::max(worst, *s);
  }
  state.counters["worst_ms"] = worst * 1e3;
  if (BaselineApp()) {
    state.counters["mean_ms_baseline"] = baselineSum / static_cast<double>(state.iterations()) * 1e3;
    state.counters["worst_ms_baseline"] = baselineWorst * 1e3;
  }
}
BENCHMARK(BM_MainWindowFirstPaint)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

struct ProcSample {
  double cpuSeconds = 0;
  double rssMB = 0;
};

ProcSample Sample(pid_t pid) {
  ProcSample out;
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // Fields after the command's closing parenthesis: utime and stime are the
  // 12th and 13th of them.
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 1; i <= 13 && rest >> field; ++i) {
    if (i == 12) utime = std::stoull(field);
    if (i == 13) stime = std::stoull(field);
  }
  out.cpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) out.rssMB = std::stod(line.substr(6)) / 1024.0;
  }
  return out;
}

// The app settles for 10 s after its first paint; then its CPU share and
// resident memory over the span (status polls every 5 s meanwhile).
void BM_Idle(benchmark::State& state) {
  Daemon& d = Daemon::shared();
  if (!d.ok) return state.SkipWithError("the daemon did not start");
  struct Watched {
    std::unique_ptr<App> app;
    std::string suffix;
    ProcSample first, last;
    double peak = 0;
  };
  for (auto _ : state) {
    std::vector<Watched> apps;
    apps.emplace_back().app = std::make_unique<App>(d);
    if (BaselineApp()) {
      Watched& baseline = apps.emplace_back();
      baseline.app = std::make_unique<App>(d, BaselineApp(), "baseline");
      baseline.suffix = "_baseline";
    }
    for (const Watched& w : apps) {
      if (!testsupport::PollUntil([&] { return w.app->painted(); }, std::chrono::seconds(20))) {
        return state.SkipWithError("no first paint");
      }
    }
    std::this_thread::sleep_for(std::chrono::seconds(10));
    for (Watched& w : apps) {
      w.first = w.last = Sample(w.app->pid);
      w.peak = w.first.rssMB;
    }
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(state.range(0))) {
      std::this_thread::sleep_for(std::chrono::seconds(5));
      for (Watched& w : apps) {
        w.last = Sample(w.app->pid);
        w.peak = std::max(w.peak, w.last.rssMB);
      }
    }
    const double span = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(span);
    for (const Watched& w : apps) {
      state.counters["cpu_pct" + w.suffix] = 100.0 * (w.last.cpuSeconds - w.first.cpuSeconds) / span;
      state.counters["rss_first_MB" + w.suffix] = w.first.rssMB;
      state.counters["rss_last_MB" + w.suffix] = w.last.rssMB;
      state.counters["rss_peak_MB" + w.suffix] = w.peak;
    }
  }
}
BENCHMARK(BM_Idle)->Arg(60)->Arg(600)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void BM_SaveRoundTrip(benchmark::State& state) {
  Daemon& d = Daemon::shared();
  if (!d.ok) return state.SkipWithError("the daemon did not start");
  PolicyViewModel::Options o;
  o.authorization = std::make_shared<mac::AuthorityAuthorizationServices>(
      std::make_shared<mac::AuthorityClient>(),
      [](const std::string&) -> std::optional<std::string> { return std::string("bench-pw"); });
  PolicyViewModel vm(o);
  bool loaded = false;
  vm.refresh([&] { loaded = true; });
  if (!Spin([&] { return loaded; }) || !vm.localPolicy() || vm.localPolicy()->fileRules.empty()) {
    return state.SkipWithError("no policy to edit");
  }
  const std::string id = vm.localPolicy()->fileRules.front().id;
  bool on = vm.localPolicy()->fileRules.front().enabled;
  double worst = 0;
  for (auto _ : state) {
    const int64_t before = vm.localPolicyVersion().value_or(-1);
    on = !on;
    const auto start = Clock::now();
    vm.setEnabledFile(id, on);
    std::optional<bool> saved;
    vm.saveDraft([&](bool ok) { saved = ok; });
    if (!Spin([&] { return saved.has_value(); }) || !*saved || vm.localPolicyVersion() != before + 1) {
      return state.SkipWithError(vm.lastError() ? vm.lastError()->message.c_str() : "the save did not land");
    }
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(s);
    worst = std::max(worst, s);
  }
  state.counters["worst_ms"] = worst * 1e3;
}
BENCHMARK(BM_SaveRoundTrip)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantorell::menu

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
