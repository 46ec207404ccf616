// The Events tab with 5,000 events loaded (1,000 newest, 4,000 older) and a
// search that every row matches, offscreen, against a scripted daemon that
// serves the pages. Each iteration hands live events to the model the way
// the stream does.
//   BM_LiveEvent     one event: the model's and the tab's work for it (the
//                    table's layout and painting wait for the frame)
//   BM_LiveFrame     one frame at 1,000 events/s: 16 events handed over at
//                    once, then the event loop lays out and paints
//   BM_FullRedraw    one event, then the whole table built again from the
//                    displayed events with the footer's counts: what every
//                    live event used to cost before its frame
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>

#include <ctime>
#include <memory>
#include <string>

#include "VantorellMenu/Models/EventFilters.h"
#include "VantorellMenu/Utilities/EventTimeFormat.h"
#include "VantorellMenu/ViewModels/EventsViewModel.h"
#include "VantorellMenu/Views/Tabs/EventsTab.h"
#include "support/FakeDaemon.h"

namespace {

using vantorell::menu::AgentEvent;
using vantorell::menu::EventsTab;
using vantorell::menu::EventsViewModel;
using vantorell::menu::testing::FakeDaemon;
using vantorell::menu::testing::FakeDaemonScript;

constexpr int64_t kStored = 6000;

AgentEvent Event(int64_t id) {
  AgentEvent e;
  e.id = id;
  e.eventType = "file_open";
  e.action = id % 3 ? "denied" : "allowed";
  e.source = "local_file_rule";
  e.parentPath = "/opt/tools/claude";
  e.targetPath = "/Users/ana/projects/app/src/module" + std::to_string(id % 97) + "/file" + std::to_string(id) + ".ts";
  e.timestamp = vantorell::menu::FormatEventTimestamp(static_cast<int64_t>(std::time(nullptr)) - 60);
  return e;
}

int64_t IntAfter(const std::string& request, const std::string& key, int64_t fallback) {
  size_t at = request.find("\"" + key + "\":");
  return at == std::string::npos ? fallback : std::stoll(request.substr(at + key.size() + 3));
}

// The daemon's store holds ids 1..kStored; pages of `limit` below `before_id`.
std::string Answer(const std::string& request) {
  int64_t below = IntAfter(request, "before_id", kStored + 1);
  int64_t limit = IntAfter(request, "limit", 500);
  std::string out = R"({"events":[)";
  int64_t n = 0;
  for (int64_t id = below - 1; id >= 1 && n < limit; --id, ++n) out += (n ? "," : "") + Event(id).toJson();
  return out + R"(],"total":)" + std::to_string(kStored) + R"(,"has_more":)" + (below - 1 - n >= 1 ? "true" : "false") +
         "}\n";
}

void Pump(const std::function<bool()>& until) {
  while (!until()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

// One tab with 5,000 rows on screen, kept for the whole run.
struct Scene {
  FakeDaemon daemon;
  std::unique_ptr<EventsViewModel> vm;
  std::unique_ptr<EventsTab> tab;
  int64_t next = kStored + 1;

  Scene() {
    daemon.setDefault(FakeDaemonScript().respond(Answer));
    vm = std::make_unique<EventsViewModel>(daemon.socketPath());
    vm->setLiveTailEnabled(false);
    vm->setSearch("projects");  // every row matches: the filter runs on all of them
    QElapsedTimer debounce;
    debounce.start();
    Pump([&] { return debounce.elapsed() > 400; });
    tab = std::make_unique<EventsTab>(*vm, nullptr, EventsTab::Inputs{});
    tab->resize(1100, 640);
    tab->show();
    bool done = false;
    vm->refresh(500, [&] { done = true; });
    Pump([&] { return done; });
    while (vm->canLoadOlder()) {
      done = false;
      vm->loadOlder([&] { done = true; });
      Pump([&] { return done; });
    }
    // 500 live events fill the newest list to 1,000; from here on every
    // event moves one to the older pages and trims one off their end.
    feed(500);
    QCoreApplication::processEvents();
  }

  void feed(int count) {
    std::vector<AgentEvent> batch;
    for (int i = 0; i < count; ++i) batch.push_back(Event(next++));
    vm->applyStreamedEvents(batch);
  }
};

// Built on first use, gone before the application object.
std::unique_ptr<Scene> theScene;

Scene& TheScene() {
  if (!theScene) theScene = std::make_unique<Scene>();
  return *theScene;
}

void Check(benchmark::State& state, const Scene& s) {
  size_t loaded = s.vm->events().size() + s.vm->olderEvents().size();
  if (loaded != 5000) state.SkipWithError(("loaded " + std::to_string(loaded) + ", not 5000").c_str());
  state.counters["rows"] = static_cast<double>(s.vm->displayedEvents().size());
}

void BM_LiveEvent(benchmark::State& state) {
  Scene& s = TheScene();
  for (auto _ : state) s.feed(1);
  QCoreApplication::processEvents();
  Check(state, s);
}
BENCHMARK(BM_LiveEvent)->Unit(benchmark::kMicrosecond);

void BM_LiveFrame(benchmark::State& state) {
  Scene& s = TheScene();
  for (auto _ : state) {
    s.feed(16);
    QCoreApplication::processEvents();
  }
  state.counters["per_event_us"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 16, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  Check(state, s);
}
BENCHMARK(BM_LiveFrame)->Unit(benchmark::kMicrosecond);

void BM_FullRedraw(benchmark::State& state) {
  Scene& s = TheScene();
  for (auto _ : state) {
    s.feed(1);
    s.tab->sync();
  }
  QCoreApplication::processEvents();
  Check(state, s);
}
BENCHMARK(BM_FullRedraw)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  theScene.reset();
  return 0;
}
