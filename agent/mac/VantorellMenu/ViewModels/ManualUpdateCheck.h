// "Check Now": asks the daemon to pull the update feed (check_updates_now),
// waits until its status shows a pull that finished after the request
// (polled once a second, for 25 s at most), then reads the update offer and
// leaves one line of text for the General pane. One check at a time; the
// waiting runs on the model's own pool, the offer is read on the GUI thread.
#pragma once

#include <QObject>
#include <QThreadPool>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "VantorellMenu/CtlClient/CtlReplies.h"

namespace vantorell::menu {

// What the update controller says after a pull.
struct ManualCheckResult {
  enum class Kind { available, needsMacOS, upToDate, unreadable };
  Kind kind = Kind::unreadable;
  std::string version;          // advertised (available, needsMacOS) or running (upToDate)
  std::string requiredOS;       // needsMacOS
  std::string packageSHA256;    // available
  static ManualCheckResult upToDate(std::string running) { return {Kind::upToDate, std::move(running), {}, {}}; }
};

class ManualUpdateCheck : public QObject {
  Q_OBJECT

 public:
  struct FeedProgress {
    uint64_t seq = 0;
    bool lastOk = false;
    bool checkEnabled = true;
    friend bool operator==(const FeedProgress&, const FeedProgress&) = default;
  };
  // Each of the first four may throw (read as "no answer"); they run off the
  // GUI thread. result, clearSnooze and refresh run on the GUI thread.
  struct Deps {
    std::function<CheckUpdatesNowReply()> request;
    std::function<std::optional<FeedProgress>()> progress;
    std::function<void(uint64_t nanoseconds)> sleep;
    std::function<double()> now;  // seconds on a clock that never goes back
    std::function<ManualCheckResult()> result;
    std::function<void(const std::string& sha256)> clearSnooze;
    std::function<void()> refresh;
    double deadline = 25.0;
  };

  // The daemon on `socketPath`; no update controller yet, so a finished pull
  // reads as unreadable unless `result` is given.
  static Deps productionDeps(const std::string& socketPath, std::function<ManualCheckResult()> result = {});

  explicit ManualUpdateCheck(Deps deps, QObject* parent = nullptr);
  ~ManualUpdateCheck() override;

  const std::string& line() const { return line_; }
  bool isChecking() const { return isChecking_; }

  // Runs one check; `done` runs on the GUI thread with the line set.
  void run(std::function<void()> done = {});

  static std::string lineFor(const ManualCheckResult& result);
  static std::string availableLine(const std::string& version);
  static std::string upToDateLine(const std::string& version);

 signals:
  void changed();

 private:
  Deps deps_;
  std::string line_;
  bool isChecking_ = false;
  QThreadPool pool_;
};

}  // namespace vantorell::menu
