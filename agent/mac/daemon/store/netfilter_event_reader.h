// The daemon's side of the network filter's event folder: "events" in the
// filter's app-group container. Each finished file becomes one stored event;
// a file is deleted only after the transaction holding its row committed.
// The folder is watched with inotify on one worker thread (which runs every
// pass, so passes never overlap) and rescanned every 60 s as a backstop.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "daemon/store/didizode_config.h"
#include "daemon/store/event_record.h"
#include "daemon/store/netfilter_clock.h"

namespace vantorell::netfilter {

inline constexpr char kNetfilterAppGroupId[] = "group.Q8MD4T7HXN.orvane.netfilter";
inline constexpr char kNetfilterFallbackContainer[] =
    "/var/root/Library/Group Containers/group.Q8MD4T7HXN.orvane.netfilter";
inline constexpr int64_t kNetfilterEventFileCap = 1048576;

// The platform's container for `group_id`, created when missing (a failure
// to create it is only logged); nothing when the platform has none.
std::optional<std::string> ResolveAndMaterializeContainerUrl(std::string_view group_id);

class NetfilterEventReader {
 public:
  using ContainerResolver = std::function<std::optional<std::string>()>;
  using RecordStamp = std::function<void(EventRecord&)>;
  // Sends one stored row to the live event stream (the control server's
  // tail subscriber); must not block.
  using EventBroadcast = std::function<void(const EventRecord&)>;

  NetfilterEventReader(IClock& clock, DidizodeConfig& store, EventBroadcast broadcast,
                       ContainerResolver container_resolver, RecordStamp record_stamp);
  ~NetfilterEventReader();
  NetfilterEventReader(const NetfilterEventReader&) = delete;
  NetfilterEventReader& operator=(const NetfilterEventReader&) = delete;

  // Set by the daemon before Start.
  std::function<bool()> org_policy_active;
  std::function<void(const std::string&)> defer_org_row;
  // Told of event files that held an event but could not be stored (they do
  // not parse, are cut short or past the size cap) and were removed; may be
  // empty.
  std::function<void(uint64_t count)> events_not_stored;

  // 0 when the folder is ready and watching has begun (possibly backstop
  // only); -1 without a container; -2/-3 when the folder cannot be prepared.
  int Start();
  void Stop();
  void EmitOrgUnavailableRowForCatchUp(const std::string& reason);

  // Written by Start only.
  const std::string& container_path() const { return container_path_; }
  const std::string& events_dir() const { return events_dir_; }
  bool watching();

  static std::optional<std::string> DefaultContainerUrl();
  // 0 ready; -2 cannot be created, a symlink, not a folder, not owned by the
  // required owner (root), or cannot be inspected; -3 mode 0700 not settable.
  static int BootstrapEventsDir(const std::string& path);
  static std::string BoundUnavailableAction(std::string_view reason);

  // Runs one pass and the janitor on the worker (or here without one), after
  // re-arming the watch when it was lost and the folder is back; the backstop
  // runs it, and so do tests and the benchmark.
  void RunPassNow();

  // How long the watcher waits for the rest of a burst of file events
  // before one pass over the folder (100 ms). Set before Start.
  void set_coalesce_window(std::chrono::milliseconds window) { coalesce_window_ = window; }
  std::chrono::milliseconds coalesce_window() const { return coalesce_window_; }

 private:
  std::chrono::milliseconds coalesce_window_{100};
  struct Alive {
    std::mutex mu;
    bool alive = true;
  };

  void StartStream();
  void StopStream();
  void ArmBackstop();
  void RestartStreamAndRebootstrap();
  void RearmStreamIfLost();
  void FullRescanEventsDir();
  void JanitorPass();
  void EmitUnavailableEvent(const std::string& reason);
  // An event file whose event cannot be stored: said, counted, removed.
  void DropUnstorable(const std::string& path, const std::string& why);
  void InsertOrgUnavailableRow(const std::string& reason, const std::string& timestamp);

  // The worker: inotify events and queued blocks, one at a time.
  void EnsureWorker();
  void WorkerLoop();
  void RunOnWorker(const std::function<void()>& block);
  bool OnWorker() const { return std::this_thread::get_id() == worker_.get_id(); }

  IClock& clock_;
  DidizodeConfig& store_;
  EventBroadcast broadcast_;
  ContainerResolver container_resolver_;
  RecordStamp record_stamp_;
  std::string events_dir_;
  std::string container_path_;
  std::atomic<bool> running_{false};
  std::mutex mu_;  // guards stopping_
  bool stopping_ = false;
  std::shared_ptr<Alive> alive_ = std::make_shared<Alive>();

  std::mutex worker_mu_;  // guards blocks_, quit_, watch_
  std::condition_variable worker_cv_;
  std::deque<std::function<void()>> blocks_;
  bool quit_ = false;
  int inotify_fd_ = -1;
  int wake_fd_ = -1;
  int watch_ = -1;
  std::thread worker_;
};

}  // namespace vantorell::netfilter
