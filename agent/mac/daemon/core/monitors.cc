/*
 * Watches for two kinds of system change: a configuration profile appearing, vanishing or changing
 * UUID, and the machine waking from sleep. For the profile, a periodic worker runs a command-line
 * tool, parses its plist output, compares the result with the remembered state and passes
 * differences to a sink as events. That state is also kept as a short text note, so the first
 * usable poll can compare with an earlier run. For wakes, a dedicated thread runs a wake source
 * and calls back on each notice. Both classes guard Start and Stop with an atomic flag, so
 * repeated calls do nothing.
 */
#include "daemon/core/monitors.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

#include <plist/plist.h>

#include "daemon/core/base/logger.h"
#include "platform/plist/property_list.h"
#include "platform/power/wake_source.h"
#include "platform/process/bounded_child.h"

namespace vantorell {

namespace {

std::string UtcNow() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof(buf), "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Returns an empty string for a null or non-string node, so callers cannot tell a missing value
// from an empty one. libplist hands back an allocated copy, which is freed here once it is in the
// std::string.
std::string StringValue(plist_t node) {
  if (!node || plist_get_node_type(node) != PLIST_STRING) return {};
  char* text = nullptr;
  plist_get_string_val(node, &text);
  std::string out = text ? text : "";
  std::free(text);
  return out;
}

}  // namespace

MDMMonitor::MDMMonitor(std::string profile_identifier, std::chrono::seconds poll_interval,
                       std::string profiles_command)
    : profile_identifier_(std::move(profile_identifier)),
      profiles_command_(std::move(profiles_command)),
      worker_(poll_interval, [this] { PollOnce(); }) {}

MDMMonitor::~MDMMonitor() { Stop(); }

bool MDMMonitor::Start(std::function<void(const EnforcementEvent&)> sink) {
  if (running_.load()) return true;
  // Cleared before the worker starts, since a flag left set by an earlier Stop would end the first
  // tool run at once. The sink is also in place before any poll can emit.
  stopping_.store(false);
  sink_ = std::move(sink);
  running_.store(worker_.Start());
  return running_.load();
}

void MDMMonitor::Stop() {
  if (!running_.exchange(false)) return;
  // Set before the worker is stopped, so that a tool run in progress sees it through the
  // options.stopping callback instead of holding up the shutdown until its time limit.
  stopping_.store(true);
  worker_.Stop();
}

// Gives ok with the output only for exit status 0; any other ending leaves ok false and a reason
// in error, which PollOnce logs.
MDMMonitor::RunOutcome MDMMonitor::RunProfilesTool() {
  using Outcome = mac::BoundedChildRun::Outcome;
  mac::BoundedChildOptions options;
  options.environment = std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
  options.stopping = [this] { return stopping_.load(); };
  options.own_process_group = true;
  // Read while it runs, so a large answer cannot fill the pipe and hang it.
  mac::BoundedChildRun run = mac::RunBoundedChild(
      profiles_command_, {profiles_command_, "show", "-type", "configuration", "-o", "stdout-xml"},
      std::chrono::duration_cast<std::chrono::milliseconds>(kRunTimeLimit), kMaxOutputBytes, options);
  RunOutcome outcome;
  switch (run.outcome) {
    case Outcome::kNotStarted:
      outcome.error = "cannot start " + profiles_command_ + ": " + std::strerror(run.error);
      break;
    case Outcome::kStopped: outcome.error = "stopped"; break;
    case Outcome::kKilled:
      // A killed child has two possible causes, and output_cut tells the size limit from the time
      // limit.
      outcome.error = run.output_cut ? "output above " + std::to_string(kMaxOutputBytes) + " bytes" : "timed out";
      break;
    case Outcome::kExited:
      if (run.status == 0) {
        outcome.ok = true;
        outcome.output = std::move(run.output);
      } else {
        outcome.error = "exit status " + std::to_string(run.status);
      }
      break;
  }
  return outcome;
}

// Accepts either a bare array of profiles or a dictionary holding the array under
// "_computerlevel". kAbsent is a real answer that can raise a removal, while kUnparseable makes
// PollOnce keep its state, so unexpected shapes must not be reported as kAbsent.
MDMMonitor::Parse MDMMonitor::ParseProfileList(std::string_view output, const std::string& identifier,
                                                std::string& uuid) {
  uuid.clear();
  if (output.empty()) return Parse::kUnparseable;
  mac::PlistHandle root = mac::ParsePropertyList(output, mac::PlistLimits{});
  if (!root) return Parse::kUnparseable;
  plist_t list = nullptr;
  plist_type type = plist_get_node_type(root.get());
  if (type == PLIST_ARRAY) {
    list = root.get();
  } else if (type == PLIST_DICT) {
    list = plist_dict_get_item(root.get(), "_computerlevel");
    // A well-formed dictionary without this key counts as having no such profiles, not as a
    // failure.
    if (!list) return Parse::kAbsent;
    if (plist_get_node_type(list) != PLIST_ARRAY) return Parse::kUnparseable;
  } else {
    return Parse::kUnparseable;
  }
  uint32_t count = plist_array_get_size(list);
  for (uint32_t i = 0; i < count; ++i) {
    plist_t item = plist_array_get_item(list, i);
    if (!item || plist_get_node_type(item) != PLIST_DICT) continue;
    plist_t id = plist_dict_get_item(item, "ProfileIdentifier");
    if (!id || plist_get_node_type(id) != PLIST_STRING || StringValue(id) != identifier) continue;
    // A matching profile without a string UUID is still present, with uuid left empty.
    uuid = StringValue(plist_dict_get_item(item, "ProfileUUID"));
    return Parse::kPresent;
  }
  return Parse::kAbsent;
}

bool MDMMonitor::PollOnce() {
  RunOutcome run = RunProfilesTool();
  std::string uuid;
  Parse parse = run.ok ? ParseProfileList(run.output, profile_identifier_, uuid) : Parse::kUnparseable;
  if (parse == Parse::kUnparseable) {
    // A tool failure is no evidence that the profile went away.
    log_printf("mdm_monitor: profiles run failed (%s); keeping the previous state\n",
               run.ok ? "unparseable output" : run.error.c_str());
    return was_present_;
  }
  bool present = parse == Parse::kPresent;
  bool compare = true;
  if (first_poll_) {
    // Cleared only after a usable answer, so failed early polls merely postpone the comparison
    // with the note.
    first_poll_ = false;
    if (present) {
      log_printf("mdm_monitor: profile '%s' present, uuid=%s\n", profile_identifier_.c_str(), uuid.c_str());
    } else {
      log_printf("mdm_monitor: profile '%s' not installed at startup\n", profile_identifier_.c_str());
    }
    // What an earlier run saw last, so a change while the daemon was down
    // (a removal before a restart among them) is raised now.
    compare = ReadNote();
    if (!compare) {
      log_printf("mdm_monitor: what an earlier run saw of the profile is not known (no note of it); a change "
                 "before this start is not raised\n");
    }
  }
  if (!compare) {
    // Nothing to compare with: this look is the first one known.
  } else if (was_present_ && !present) {
    log_printf("mdm_monitor: ALERT profile '%s' was REMOVED (prior uuid=%s)\n", profile_identifier_.c_str(),
               last_uuid_.c_str());
    EmitChangeEvent("mdm_profile_removed", last_uuid_, "");
  } else if (was_present_ && present && uuid != last_uuid_) {
    log_printf("mdm_monitor: profile '%s' UUID changed (%s -> %s)\n", profile_identifier_.c_str(),
               last_uuid_.c_str(), uuid.c_str());
    EmitChangeEvent("mdm_profile_changed", last_uuid_, uuid);
  } else if (!was_present_ && present) {
    log_printf("mdm_monitor: profile '%s' installed, uuid=%s\n", profile_identifier_.c_str(), uuid.c_str());
    EmitChangeEvent("mdm_profile_installed", "", uuid);
  }
  was_present_ = present;
  last_uuid_ = present ? uuid : std::string();
  // Comes after the event is emitted: if the process dies in between, the old note remains and the
  // change is raised again at the next start rather than lost.
  WriteNote();
  return present;
}

// The note's text: "absent", or "present:" and the profile's UUID.
bool MDMMonitor::ReadNote() {
  if (!note_.read) return false;
  const std::optional<std::string> text = note_.read();
  if (!text) return false;
  constexpr std::string_view kPresent = "present:";
  if (*text == "absent") {
    was_present_ = false;
    last_uuid_.clear();
  } else if (text->compare(0, kPresent.size(), kPresent) == 0) {
    was_present_ = true;
    // "present:A" yields "A"; a bare "present:" yields an empty UUID, which is how WriteNote
    // records a profile without one.
    last_uuid_ = text->substr(kPresent.size());
  } else {
    log_printf("mdm_monitor: the note of the profile last seen does not read (%s)\n", text->c_str());
    return false;
  }
  noted_ = *text;
  return true;
}

void MDMMonitor::WriteNote() {
  if (!note_.write) return;
  const std::string text = was_present_ ? "present:" + last_uuid_ : std::string("absent");
  // noted_ holds the text last read or written successfully, so an unchanged state costs no write,
  // and a failed write leaves it different and is retried.
  if (text == noted_) return;
  if (note_.write(text)) {
    noted_ = text;
  } else {
    log_printf("mdm_monitor: the profile last seen could not be noted; tried again at the next poll\n");
  }
}

void MDMMonitor::EmitChangeEvent(const char* type, const std::string& previous_uuid, const std::string& new_uuid) {
  if (!sink_) return;
  EnforcementEvent event;
  event.event_type = type;
  event.timestamp = UtcNow();
  // Builds one line from the parts that exist: a change from A to B of profile P gives "id=P
  // prev=A new=B", a removal just "id=P prev=A".
  event.target_path = "id=" + profile_identifier_;
  if (!previous_uuid.empty()) event.target_path += " prev=" + previous_uuid;
  if (!new_uuid.empty()) event.target_path += " new=" + new_uuid;
  event.action = "logged";
  event.working_mode = 0;
  sink_(event);
}

PowerNotifier::PowerNotifier(std::function<void()> on_wake, std::unique_ptr<mac::WakeSource> source)
    : on_wake_(std::move(on_wake)), source_(std::move(source)) {}

PowerNotifier::~PowerNotifier() { Stop(); }

bool PowerNotifier::Start() {
  if (running_.load()) return true;
  if (!source_) return false;
  running_.store(true);
  try {
    // Open runs on the new thread, so a true result from Start means only that the thread was
    // created; a failure to open shows up in the log.
    thread_ = std::thread([this] {
      std::string error;
      if (!source_->Open(&error)) {
        log_printf("power_notifier: %s; no wake notices\n", error.c_str());
        return;
      }
      source_->Run([this] {
        log_printf("power_notifier: system woke from sleep\n");
        if (on_wake_) on_wake_();
      });
    });
  } catch (const std::system_error&) {
    // Reset so that Start can be tried again and Stop does not act on a thread that never existed.
    running_.store(false);
    return false;
  }
  return true;
}

void PowerNotifier::Stop() {
  if (!running_.exchange(false)) return;
  // Must precede the join, which waits for the thread's Run call to return.
  source_->Interrupt();
  if (thread_.joinable()) thread_.join();
}

}  // namespace vantorell
