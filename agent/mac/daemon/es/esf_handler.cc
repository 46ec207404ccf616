// The authorisation handler: one call per delivered message, on the
// client's queue. Every AUTH message is answered exactly once, before any
// logging or event delivery.
#include <cinttypes>

#include "daemon/applist/eval_results.h"
#include "daemon/core/base/logger.h"
#include "daemon/es/es_config.h"
#include "daemon/es/es_message_builders.h"
#include "daemon/es/esf_manager.h"
#include "daemon/es/org_acl_decision.h"
#include "shared/json/json_text.h"

namespace {

using vantorell::LogLevel;
using vantorell::Logger;
using vantorell::applist::AppListExecResult;
using vantorell::applist::EsfResult;
using vantorell::applist::ExecReason;

// Levels grow with verbosity: a logger set to kTrace also passes kDebug lines, while one set to
// kDebug drops kTrace.
bool LevelOn(LogLevel level) { return Logger::Instance().level() >= level; }

// Paths in log lines are rendered as valid UTF-8.
std::string Safe(const std::string& s) {
  return vantorell::json::IsValidUtf8(s) ? s : vantorell::json::SanitizeUtf8(s);
}

// A denial is logged at debug and an allow at trace. The level is tested before any string is
// built, so an allowed operation on a busy machine costs no UTF-8 check or formatting unless trace
// is on. An empty dest picks the form without a destination.
void LogFileAuthOp(const char* name, const EsfResult& result, const FakeEsMessage& rec, const std::string& dest) {
  const bool deny = result.decision == EsfDecision::kDeny;
  const LogLevel level = deny ? LogLevel::kDebug : LogLevel::kTrace;
  if (!LevelOn(level)) return;
  const char* verdict = deny ? "DENY" : "ALLOW";
  if (!dest.empty()) {
    Logger::Instance().Emit(level, "%s %s pid=%d path=%s dest=%s mode=%s", name, verdict, static_cast<int>(rec.pid),
                            Safe(rec.target_path).c_str(), Safe(dest).c_str(), rec.access_mode.c_str());
  } else {
    Logger::Instance().Emit(level, "%s %s pid=%d path=%s mode=%s", name, verdict, static_cast<int>(rec.pid),
                            Safe(rec.target_path).c_str(), rec.access_mode.c_str());
  }
}

// Denials go out at debug. An allowed exec stays at trace unless its reason is one of those listed
// below: a kBlocked result that was still let through, for instance, is logged at debug as ALLOW
// reason=..., so it shows without turning on trace.
void LogExec(const char* name, const AppListExecResult& result, const FakeEsMessage& rec, int target_pid) {
  const bool deny = result.decision == EsfDecision::kDeny;
  LogLevel level = LogLevel::kTrace;
  if (deny) {
    level = LogLevel::kDebug;
  } else {
    switch (result.reason) {
      case ExecReason::kBlocked:
      case ExecReason::kRefusedPlatform:
      case ExecReason::kRefusedSelf:
      case ExecReason::kRefusedForeignUid:
      case ExecReason::kPromotedRoot:
        level = LogLevel::kDebug;
        break;
      default:
        break;
    }
  }
  if (!LevelOn(level)) return;
  const std::string reason(vantorell::applist::ExecReasonText(result.reason));
  Logger::Instance().Emit(level, "%s %s reason=%s pid=%d target=%s team=%s sig=%s", name, deny ? "DENY" : "ALLOW",
                          reason.c_str(), target_pid, Safe(rec.target_path).c_str(), Safe(rec.team_id).c_str(),
                          Safe(rec.signing_id).c_str());
}

// Time left from t0 to the deadline, in nanoseconds. The ticks are unsigned, so a deadline already
// passed must be caught before subtracting: deadline 500 with t0 700 gives 0 instead of a huge
// wrapped number.
uint64_t Headroom(uint64_t deadline, uint64_t t0) {
  return deadline > t0 ? vantorell::mac::MachToNs(deadline - t0) : 0;
}

}  // namespace

using vantorell::mac::MachToNs;

// Runs in fixed stages: note the time and the mute epoch, copy the sink, look for lost events,
// then pick one row by event type. A row builds a record from the message, evaluates it, lets the
// organisation's lists adjust the result, mutes where asked, answers, and only then logs and
// delivers. Slow work added ahead of the answer eats into the message's deadline.
void EsfManager::HandleMessage(es_client_t* client, const es_message_t* msg) {
  using vantorell::mac::BumpAuthOpCounters;
  using vantorell::mac::EsfCounters;
  // Headroom, the recorded latency and the slow-handler check are all measured from this one
  // reading, so it has to stay the first step.
  const uint64_t t0 = mach_absolute_time();
  // Before anything is evaluated: a list change from here on voids a mute.
  const uint64_t mute_epoch = mute_epoch_.load(std::memory_order_acquire);
  // IsHealthy compares this stamp with NowNs(), so it follows the same rule: the replacement clock
  // when one is set, mach time otherwise. Mixing the two would make the age meaningless.
  last_callback_ns_.store(now_ns_ ? now_ns_() : MachToNs(t0), std::memory_order_release);
  // The sink is copied under its lock and called later without it. SetEventSink can therefore
  // replace it at any moment without waiting for a delivery, and a message already past this point
  // still delivers to the sink it copied.
  vantorell::EnforcementEventSink sink;
  {
    std::lock_guard<std::mutex> lock(sink_mu_);
    sink = event_sink_;
  }
  const es_event_type_t type = msg->event_type;
  // A fork, exec or exit never seen may hide a watched process's child:
  // the list is made whole from the live table, off this queue.
  if (const uint64_t lost = event_seq_.Observe(type, msg->seq_num);
      lost > 0 && (type == ES_EVENT_TYPE_NOTIFY_FORK || type == ES_EVENT_TYPE_NOTIFY_EXEC ||
                   type == ES_EVENT_TYPE_NOTIFY_EXIT)) {
    lost_events_resync_.Request(lost);
  }
  const bool trace = LevelOn(LogLevel::kTrace);
  // Null until SetAppListDependencies has received all three of its parts, so every use below is
  // guarded, either by the row test or by a check of its own.
  vantorell::applist::AppListEvaluator* eval = evaluator_.get();
  auto& c = counters_.values;

  // One file-operation row: evaluate, mute, answer, count, log, deliver.
  auto file_op = [&](const char* name, FakeEsMessage rec,
                     EsfResult (vantorell::applist::AppListEvaluator::*fn)(const FakeEsMessage&), bool flags_answer,
                     const std::string* dest, auto&& after_answer) {
    // Loaded for each message just before evaluation. SyncAgentSettings stores new values before
    // it clears the cache, so an operation asked about again after that clear is judged under the
    // new mode.
    rec.working_mode = working_mode_.load(std::memory_order_acquire);
    rec.break_glass_active = break_glass_.load(std::memory_order_acquire);
    EsfResult result = (eval->*fn)(rec);
    // This may change the evaluator's result in place, so the verdict must be read after it.
    // Taking deny any earlier would answer with a decision the organisation's file list had
    // overruled.
    vantorell::mac::ApplyOrgFileAcl(file_acl_, rec, result);
    const bool deny = result.decision == EsfDecision::kDeny;
    // The epoch read at the start goes along: if the lists changed while this message was
    // evaluated, MuteUntracked drops the mute, since the result behind it is out of date.
    if (result.mute_caller && msg->process != nullptr) MuteUntracked(client, msg->process->audit_token, mute_epoch);
    if (flags_answer) {
      // Endpoint Security expects an open to be answered with the flags it may use, not with a
      // plain verdict. An allowed open gets back exactly the flags it asked for, so a request of 3
      // (read and write) is answered with 3, and a denied one with 0. This is the only file row
      // whose answer may be cached; the others pass false.
      es_respond_flags_result(client, msg, deny ? 0u : static_cast<uint32_t>(msg->event.open.fflag), result.cacheable);
    } else {
      es_respond_auth_result(client, msg, deny ? ES_AUTH_RESULT_DENY : ES_AUTH_RESULT_ALLOW, false);
    }
    after_answer(rec, deny);
    LogFileAuthOp(name, result, rec, dest ? *dest : std::string());
    if (trace) {
      switch (type) {
        case ES_EVENT_TYPE_AUTH_RENAME: {
          const es_event_rename_t& ev = msg->event.rename;
          // The destination is a union whose valid member depends on destination_type. Only an
          // existing file has a mode to read; for a new path the file pointer would be garbage, so
          // 0 is printed.
          const uint32_t dest_mode = ev.destination_type == ES_DESTINATION_TYPE_EXISTING_FILE
                                         ? vantorell::mac::EsFileModeOrZero(ev.destination.existing_file)
                                         : 0;
          Logger::Instance().Emit(LogLevel::kTrace, "AUTH_RENAME pid=%d src_mode=0%o dest_mode=0%o",
                                  static_cast<int>(rec.pid), vantorell::mac::EsFileModeOrZero(ev.source), dest_mode);
          break;
        }
        case ES_EVENT_TYPE_AUTH_LINK:
        case ES_EVENT_TYPE_AUTH_CLONE: {
          // Link and clone keep their source in different members of the event union, so the type
          // has to choose which one is read.
          const es_file_t* src = type == ES_EVENT_TYPE_AUTH_LINK ? msg->event.link.source : msg->event.clone.source;
          Logger::Instance().Emit(LogLevel::kTrace, "%s pid=%d src_mode=0%o headroom_ns=%" PRIu64, name,
                                  static_cast<int>(rec.pid), vantorell::mac::EsFileModeOrZero(src),
                                  Headroom(msg->deadline, t0));
          break;
        }
        case ES_EVENT_TYPE_AUTH_CREATE: {
          const uint64_t left = msg->deadline > t0 ? msg->deadline - t0 : 0;
          // The span is the whole time allowed, from the message's own time to its deadline. With
          // mach_time 1000, deadline 2000 and t0 1250, 750 of 1000 ticks are left and the line
          // shows 75 percent. A span of 0 prints 0 rather than dividing by it.
          const uint64_t span = msg->deadline > msg->mach_time ? msg->deadline - msg->mach_time : 0;
          Logger::Instance().Emit(LogLevel::kTrace, "AUTH_CREATE pid=%d mode=0%o headroom_ns=%" PRIu64
                                  " headroom_pct=%" PRIu64,
                                  static_cast<int>(rec.pid), rec.create_mode, Headroom(msg->deadline, t0),
                                  span == 0 ? 0 : left * 100 / span);
          break;
        }
        default:
          break;
      }
    }
    // Delivered last, so however long the sink takes, the process waiting on this operation has
    // had its answer.
    if (result.emit_event && sink) sink(result.event);
  };
  auto no_counters = [](const FakeEsMessage&, bool) {};
  auto pair_counters = [&](EsfCounters::Index seen, EsfCounters::Index denied) {
    // The two indexes are captured by value because they are parameters of pair_counters and are
    // gone once it returns. The counter array is captured by reference and outlives the call.
    return
        [&c, seen, denied](const FakeEsMessage&, bool deny) { BumpAuthOpCounters(c[seen], c[denied], deny ? 1 : 0); };
  };

  // AUTH rows need the evaluator and an AUTH message; the two NOTIFY rows a
  // NOTIFY message. Anything else takes the fallback (AUTH answered, NOTIFY
  // dropped).
  const bool is_auth = msg->action_type == ES_ACTION_TYPE_AUTH;
  const bool notify_row =
      type == ES_EVENT_TYPE_NOTIFY_FORK || type == ES_EVENT_TYPE_NOTIFY_EXIT || type == ES_EVENT_TYPE_NOTIFY_EXEC;
  // Pairs the action with the type. An AUTH_OPEN that arrives before there is an evaluator is no
  // row, so the switch sees ES_EVENT_TYPE_LAST and the fallback allows it. A NOTIFY message with
  // an AUTH type also lands there and is dropped unanswered.
  const bool row = is_auth ? !notify_row && eval != nullptr : notify_row;
  switch (row ? type : ES_EVENT_TYPE_LAST) {
    case ES_EVENT_TYPE_AUTH_EXEC: {
      // Exec does not go through file_op: its result has a type of its own, its mute is aimed at
      // another process, and its answer can be cached.
      FakeEsMessage rec = vantorell::mac::BuildExecFakeMessage(*msg);
      rec.working_mode = working_mode_.load(std::memory_order_acquire);
      rec.break_glass_active = break_glass_.load(std::memory_order_acquire);
      AppListExecResult result = eval->EvaluateExec(rec);
      vantorell::mac::ApplyOrgProcessAcl(process_acl_, rec, result);
      vantorell::mac::KeepOrgFileGovernedExecUnmuted(file_acl_, rec, result);
      const es_process_t* target = msg->event.exec.target;
      // The mute goes to the target, the process as it will be after the exec, not to
      // msg->process. A null target leaves nothing to mute.
      if (result.mute_hint == 2 && target != nullptr) MuteUntracked(client, target->audit_token, mute_epoch);
      // A running process that joins the watched list by this exec: what was
      // muted beneath it is asked about again before the exec goes on, so
      // nothing it has started passes unasked once its tool runs.
      if (eval->TakeLateWatch()) LiftMutes(client, "beneath a process watched late");
      // Built only after both organisation lists have had their say, since the deny and cache
      // flags are taken from the final result.
      const vantorell::mac::ExecResponseSpec answer = vantorell::mac::MakeExecResponseSpec(result);
      es_respond_auth_result(client, msg, answer.deny ? ES_AUTH_RESULT_DENY : ES_AUTH_RESULT_ALLOW, answer.cache);
      LogExec("AUTH_EXEC", result, rec, target ? static_cast<int>(audit_token_to_pid(target->audit_token)) : 0);
      if (result.emit_event && sink) sink(result.event);
      break;
    }
    case ES_EVENT_TYPE_AUTH_OPEN:
      file_op("AUTH_OPEN", vantorell::mac::BuildOpenFakeMessage(*msg),
              &vantorell::applist::AppListEvaluator::EvaluateOpen, true, nullptr, no_counters);
      break;
    case ES_EVENT_TYPE_AUTH_MMAP:
      file_op("AUTH_MMAP", vantorell::mac::BuildMmapFakeMessage(*msg),
              &vantorell::applist::AppListEvaluator::EvaluateMmap, false, nullptr, no_counters);
      break;
    case ES_EVENT_TYPE_AUTH_RENAME: {
      FakeEsMessage rec = vantorell::mac::BuildRenameFakeMessage(*msg);
      // Copied before the record is moved into file_op. Once moved from, rec can no longer be
      // relied on to hold the path, and the log line needs it. The copy lives until the row ends,
      // so passing its address is fine.
      const std::string dest = rec.rename_destination;
      file_op("AUTH_RENAME", std::move(rec), &vantorell::applist::AppListEvaluator::EvaluateRename, false, &dest,
              no_counters);
      break;
    }
    case ES_EVENT_TYPE_AUTH_UNLINK:
      file_op("AUTH_UNLINK", vantorell::mac::BuildUnlinkFakeMessage(*msg),
              &vantorell::applist::AppListEvaluator::EvaluateUnlink, false, nullptr, no_counters);
      break;
    case ES_EVENT_TYPE_AUTH_TRUNCATE:
      file_op("AUTH_TRUNCATE", vantorell::mac::BuildTruncateFakeMessage(*msg),
              &vantorell::applist::AppListEvaluator::EvaluateTruncate, false, nullptr, no_counters);
      break;
    case ES_EVENT_TYPE_AUTH_LINK: {
      FakeEsMessage rec = vantorell::mac::BuildLinkFakeMessage(*msg);
      const std::string dest = rec.destination_path;
      file_op("AUTH_LINK", std::move(rec), &vantorell::applist::AppListEvaluator::EvaluateLink, false, &dest,
              pair_counters(EsfCounters::kAuthLinkSeen, EsfCounters::kAuthLinkDenied));
      break;
    }
    case ES_EVENT_TYPE_AUTH_CREATE:
      file_op("AUTH_CREATE", vantorell::mac::BuildCreateFakeMessage(*msg),
              &vantorell::applist::AppListEvaluator::EvaluateCreate, false, nullptr,
              pair_counters(EsfCounters::kAuthCreateSeen, EsfCounters::kAuthCreateDenied));
      break;
    case ES_EVENT_TYPE_AUTH_CLONE: {
      FakeEsMessage rec = vantorell::mac::BuildCloneFakeMessage(*msg);
      const std::string dest = rec.destination_path;
      file_op("AUTH_CLONE", std::move(rec), &vantorell::applist::AppListEvaluator::EvaluateClone, false, &dest,
              pair_counters(EsfCounters::kAuthCloneSeen, EsfCounters::kAuthCloneDenied));
      break;
    }
    case ES_EVENT_TYPE_AUTH_EXCHANGEDATA: {
      FakeEsMessage rec = vantorell::mac::BuildExchangedataFakeMessage(*msg);
      const std::string dest = rec.destination_path;
      file_op("AUTH_EXCHANGEDATA", std::move(rec), &vantorell::applist::AppListEvaluator::EvaluateExchangedata, false,
              &dest, no_counters);
      break;
    }
    case ES_EVENT_TYPE_NOTIFY_FORK: {
      // Counted before the child is checked, so the seen counter includes forks without a child
      // and the second counter tells how many of them there were. BuildForkFakeMessage must not be
      // reached without a child.
      c[EsfCounters::kNotifyForkSeen].fetch_add(1);
      if (msg->event.fork.child == nullptr) {
        c[EsfCounters::kBugNotifyForkChildNull].fetch_add(1);
        break;
      }
      FakeEsMessage rec = vantorell::mac::BuildForkFakeMessage(*msg);
      // Stays 0 when there is no evaluator or when HandleFork reports that the child inherited
      // nothing; the value serves only the trace line.
      const int inherited = eval != nullptr && eval->HandleFork(rec) ? 1 : 0;
      if (trace)
        Logger::Instance().Emit(LogLevel::kTrace, "NOTIFY_FORK pid=%d ppid=%d inherited=%d", static_cast<int>(rec.pid),
                                static_cast<int>(rec.ppid), inherited);
      break;
    }
    case ES_EVENT_TYPE_NOTIFY_EXEC: {
      // An exec that already happened: the evaluator follows it (a known
      // tool becomes a root, a watched parent's child inherits). It is
      // evaluated as under break glass, so a matching deny rule is recorded
      // as logged, which is what happened; the event keeps the real working
      // mode. No answer is owed.
      if (eval == nullptr) break;
      FakeEsMessage rec = vantorell::mac::BuildExecFakeMessage(*msg);
      rec.working_mode = working_mode_.load(std::memory_order_acquire);
      rec.break_glass_active = true;
      AppListExecResult result = eval->EvaluateExec(rec);
      vantorell::mac::ApplyOrgProcessAcl(process_acl_, rec, result);
      vantorell::mac::KeepOrgFileGovernedExecUnmuted(file_acl_, rec, result);
      const es_process_t* target = msg->event.exec.target;
      if (result.mute_hint == 2 && target != nullptr) MuteUntracked(client, target->audit_token, mute_epoch);
      LogExec("NOTIFY_EXEC", result, rec, target ? static_cast<int>(audit_token_to_pid(target->audit_token)) : 0);
      if (result.emit_event && sink) sink(result.event);
      break;
    }
    case ES_EVENT_TYPE_NOTIFY_EXIT: {
      FakeEsMessage rec = vantorell::mac::BuildExitFakeMessage(*msg);
      if (eval != nullptr) eval->HandleExit(rec);
      if (trace) Logger::Instance().Emit(LogLevel::kTrace, "NOTIFY_EXIT pid=%d", static_cast<int>(rec.pid));
      break;
    }
    default:
      if (is_auth) {
        log_printf("esf_manager: AUTH response fallback (allow) event_type=%u \xE2\x80\x94 handler did not respond",
                   static_cast<unsigned>(type));
        // The allow is not cached, so the same operation is asked about again and meets the
        // evaluator once there is one.
        es_respond_auth_result(client, msg, ES_AUTH_RESULT_ALLOW, false);
      }
      break;
  }

  // A process already running joined the watched list: what was muted
  // before may descend from it and must be asked about again.
  if (eval != nullptr && eval->TakeLateWatch()) LiftMutes(client, "beneath a process watched late");

  // Includes logging and event delivery, not just the time to the answer, so a slow sink shows up
  // here too.
  const uint64_t elapsed = MachToNs(mach_absolute_time() - t0);
  latency_.Record(elapsed);
  if (msg->deadline > t0) {
    const uint64_t budget = MachToNs(msg->deadline - t0);
    // Warns once more than half the time available on arrival is used: with 10,000,000 ns left,
    // anything above 5,000,000 is logged. Below 2 ns the half rounds down to 0 and nearly every
    // message would be reported.
    if (budget >= 2 && elapsed > budget / 2) {
      log_printf("esf handler slow: elapsed=%" PRIu64 " ns half_deadline=%" PRIu64 " ns event_type=%u", elapsed,
                 budget / 2, static_cast<unsigned>(type));
    }
  }
}
