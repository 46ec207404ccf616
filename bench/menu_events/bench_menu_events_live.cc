// The Events tab following the real orvaned's live tail, offscreen: denials
// injected through the Endpoint Security simulator at a steady rate reach the
// open tab through its stream. For each rate, after a short warm-up:
//   frames/s   repaints of the tab's window (its update requests)
//   gui %      CPU time of the GUI thread, in % of one core
//   app %      CPU time of the whole process but the feeding thread (the
//              daemon runs in a process of its own)
//   events/s   live events the tab received
//   input p95  how long an input event posted to the GUI thread every 10 ms
//              waits before it is handled
// Usage: bench_menu_events_live [seconds per rate, default 20] [rates, default 50 1000]
#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <QPointer>
#include <QWidget>

#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "VantorellMenu/CtlClient/CtlClient.h"
#include "VantorellMenu/ViewModels/EventsViewModel.h"
#include "VantorellMenu/Views/Tabs/EventsTab.h"
#include "tests/support/real_daemon.h"
#include "tests/support/unix_socket.h"

namespace {

using Clock = std::chrono::steady_clock;
using vantorell::menu::EventsTab;
using vantorell::menu::EventsViewModel;

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// An input event stamped when it was posted.
struct Probe : QEvent {
  static QEvent::Type kind() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
  }
  explicit Probe(Clock::time_point at) : QEvent(kind()), posted(at) {}
  Clock::time_point posted;
};

// Counts the window's repaints and the probes' waits.
struct Meter : QObject {
  QWidget* window = nullptr;
  long frames = 0;
  bool recording = false;
  std::vector<double> waitsMs;

  bool eventFilter(QObject* target, QEvent* event) override {
    if (event->type() == QEvent::UpdateRequest && target == window) ++frames;
    return false;
  }
  bool event(QEvent* event) override {
    if (event->type() != Probe::kind()) return QObject::event(event);
    auto waited = std::chrono::duration<double, std::milli>(Clock::now() - static_cast<Probe*>(event)->posted);
    if (recording) waitsMs.push_back(waited.count());
    return true;
  }
};

// The GUI thread's own event loop for `span`: it sleeps while nothing is
// due, so that its CPU time is the tab's work alone.
void Pump(Clock::duration span) {
  QEventLoop loop;
  QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(span), &loop, &QEventLoop::quit);
  loop.exec();
}

const char* kAgent =
    R"({"pid":3999001,"pidversion":77,"ppid":1,"euid":0,"exe":"/opt/tools/claude","parent_pid":1,"parent_pidversion":1})";

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
  std::vector<int> rates;
  for (int i = 2; i < argc; ++i) rates.push_back(std::atoi(argv[i]));
  if (rates.empty()) rates = {50, 1000};

  testsupport::RealDaemon::Options options;
  options.log_level = "warn";
  options.local_policy =
      R"({"version":0,"default_action":"log","process_rules":[],"file_rules":[)"
      R"({"id":"no-secrets","path":"/secret/**","operation":"any","action":"deny","no_event":false,"enabled":true,"source":"local"}],)"
      R"("network_rules":[],"agents":[]})";
  testsupport::RealDaemon daemon(options);
  ::setenv("VANTORELL_ROOT", daemon.root().c_str(), 1);
  if (!daemon.Start()) {
    std::fprintf(stderr, "orvaned did not start:\n%s\n", daemon.log().c_str());
    return 1;
  }
  daemon.Inject(std::string(R"({"type":"AUTH_EXEC","process":)") + kAgent + R"(,"target":)" + kAgent +
                R"(,"args":["claude"]})");

  QApplication app(argc, argv);
  int rc = 0;
  {
    EventsViewModel vm(vantorell::menu::CtlClient::defaultSocketPath());
    EventsTab tab(vm, nullptr, {});
    tab.resize(1100, 640);
    tab.show();
    Meter meter;
    meter.window = tab.window();
    tab.window()->installEventFilter(&meter);
    long received = 0;
    QObject::connect(&vm, &EventsViewModel::liveApplied, &meter,
                     [&](const std::vector<EventsViewModel::LiveStep>& steps) { received += static_cast<long>(steps.size()); });
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    while (!(vm.isTailing() && vm.totalMatching()) && Clock::now() < deadline) Pump(std::chrono::milliseconds(20));
    if (!vm.isTailing()) {
      std::fprintf(stderr, "the tab never started its stream\n%s\n", daemon.log().c_str());
      return 1;
    }

    std::printf("%-9s %9s %8s %8s %9s %14s\n", "rate/s", "frames/s", "gui %", "app %", "events/s", "input p95 ms");
    std::atomic<long> serial{0};
    for (int rate : rates) {
      std::atomic<bool> stop{false};
      std::atomic<double> feederCpu{0};
      // The feeder: one denial per tick, each for a path of its own, on one
      // connection whose answers another thread reads, so that the rate does
      // not wait for the daemon's answers.
      int fd = testsupport::ConnectUnixSocket(daemon.inject_socket());
      if (fd < 0) {
        std::fprintf(stderr, "no injection socket\n");
        return 1;
      }
      std::thread drain([fd] {
        char buffer[4096];
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
      });
      std::thread feeder([&] {
        auto period = std::chrono::nanoseconds(1'000'000'000 / rate);
        Clock::time_point next = Clock::now();
        while (!stop) {
          long n = ++serial;
          testsupport::WriteAllFd(fd, std::string(R"({"type":"AUTH_OPEN","fflag":3,"process":)") + kAgent +
                                          R"(,"file":"/secret/projects/app/src/module)" + std::to_string(n % 97) +
                                          "/file" + std::to_string(n) + R"(.ts"})" + "\n");
          feederCpu = ThreadCpuSeconds();
          next += period;
          std::this_thread::sleep_until(next);
        }
      });
      // The input: a probe every 10 ms.
      std::thread prober([&] {
        while (!stop) {
          QCoreApplication::postEvent(&meter, new Probe(Clock::now()));
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      });
      Pump(std::chrono::seconds(3));  // warm-up: the table fills
      meter.frames = 0;
      meter.waitsMs.clear();
      meter.recording = true;
      received = 0;
      double gui0 = ThreadCpuSeconds(), app0 = ProcessCpuSeconds(), feeder0 = feederCpu;
      Clock::time_point t0 = Clock::now();
      Pump(std::chrono::seconds(seconds));
      double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
      double gui = ThreadCpuSeconds() - gui0;
      double appCpu = ProcessCpuSeconds() - app0 - (feederCpu - feeder0);
      meter.recording = false;
      stop = true;
      feeder.join();
      prober.join();
      ::shutdown(fd, SHUT_RDWR);
      drain.join();
      ::close(fd);
      std::vector<double> waits = meter.waitsMs;
      std::sort(waits.begin(), waits.end());
      double p95 = waits.empty() ? 0 : waits[std::min(waits.size() - 1, waits.size() * 95 / 100)];
      std::printf("%-9d %9.1f %8.1f %8.1f %9.1f %14.2f\n", rate, static_cast<double>(meter.frames) / elapsed,
                  100 * gui / elapsed, 100 * appCpu / elapsed, static_cast<double>(received) / elapsed, p95);
      std::fflush(stdout);
      Pump(std::chrono::seconds(1));
      if (received == 0) rc = 1;
    }
    tab.window()->removeEventFilter(&meter);
  }
  ::unsetenv("VANTORELL_ROOT");
  return rc;
}
