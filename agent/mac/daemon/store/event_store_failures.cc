/*
 * Keeps the number of events that could not be stored, and the time of the first, both in memory
 * and in one small file of fixed size. Load comes first and takes over what an earlier run left;
 * after that Add raises the count and RecordTaken lowers it. Both change the shared state under
 * the mutex, mark the file as out of date and call WriteLocked, which writes the whole state
 * again. When that write fails the mark stays, so the next change carries the earlier one to disk
 * with it.
 */
#include "daemon/store/event_store_failures.h"

#include <string_view>
#include <utility>

#include "daemon/core/base/logger.h"
#include "shared/json/json_parse.h"
#include "shared/json/json_text.h"
#include "shared/time/utc_text.h"

namespace vantorell {
namespace {

fs::KeptFileOptions Options() {
  fs::KeptFileOptions options;
  options.max_bytes = EventStoreFailures::kFileBytes;
  options.in_place_when_full = true;
  return options;
}

// {"count":N,"since":"..."} padded to its size: whole, or not at all.
fs::KeptTextVerdict Parse(const std::string& text, uint64_t& count, std::string& since, std::string& why) {
  // Every text is written at one size: another is cut or added to.
  if (text.size() != EventStoreFailures::kFileBytes) {
    why = "not the size it is written at";
    return fs::KeptTextVerdict::kNot;
  }
  rapidjson::Document doc;
  if (!json::ParseJson(doc, text) || !doc.IsObject()) {
    why = "not a JSON object";
    return fs::KeptTextVerdict::kNot;
  }
  const auto n = doc.FindMember("count");
  const auto s = doc.FindMember("since");
  // The last test refuses a count and a time that disagree: a count of 3 with an empty time gives
  // true == true, a count of 0 with a time gives false == false, and both are turned away.
  if (n == doc.MemberEnd() || !n->value.IsUint64() || s == doc.MemberEnd() || !s->value.IsString() ||
      (n->value.GetUint64() > 0) == (s->value.GetStringLength() == 0)) {
    why = "no count with its time";
    return fs::KeptTextVerdict::kNot;
  }
  // Set only after the checks have passed, so a refused text leaves the caller's 0 and empty time
  // as they were.
  count = n->value.GetUint64();
  since.assign(s->value.GetString(), s->value.GetStringLength());
  return fs::KeptTextVerdict::kWhole;
}

}  // namespace

std::string EventStoreFailures::PathForDatabase(const std::string& db_path) {
  const size_t slash = db_path.rfind('/');
  return (slash == std::string::npos ? std::string() : db_path.substr(0, slash + 1)) + "event_store_failures.json";
}

EventStoreFailures::EventStoreFailures(std::string path) : file_(std::move(path), Options()) {}

void EventStoreFailures::Load(bool store_existed) {
  std::lock_guard<std::mutex> lock(mutex_);
  uint64_t count = 0;
  std::string since;
  const fs::KeptFileRead read =
      file_.Read([&](const std::string& text, std::string& why) { return Parse(text, count, since, why); });
  if (!read.clean()) {
    earlier_known_.store(false, std::memory_order_relaxed);
    log_warn_line(read.Describe(file_.path()) + ": the events earlier runs could not store are not known");
  } else if (read.missing && store_existed) {
    // Made beside the store at its first start: gone since (a full disk
    // cut its write short, or it was removed), its count went with it.
    earlier_known_.store(false, std::memory_order_relaxed);
    log_warn_line(file_.path() + " is missing beside the event database: the events earlier runs could not store "
                  "are not known");
  }
  if (read.source != fs::KeptFileRead::Source::kFile) {
    // Made now, while there may be space: later counts take its place.
    written_ = false;
    // written_ starts out true; without the reset above, WriteLocked would return before it made
    // the file.
    WriteLocked();
    return;
  }
  count_.store(count, std::memory_order_relaxed);
  since_ = std::move(since);
  if (count > 0) {
    log_warn_line(std::to_string(count) + " events could not be stored since " + since_ + " (" + file_.path() + ")");
  }
}

void EventStoreFailures::Add(uint64_t n, int64_t now_seconds) {
  if (n == 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // Tested before the count is raised, since only the step away from 0 sets the time: adding 5 and
  // later 3 gives 8 with the time of the 5.
  if (count_.load(std::memory_order_relaxed) == 0) since_ = utc_text::FormatString(now_seconds);
  count_.fetch_add(n, std::memory_order_relaxed);
  written_ = false;
  WriteLocked();
}

std::string EventStoreFailures::since() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_.load(std::memory_order_relaxed) > 0 ? since_ : std::string();
}

void EventStoreFailures::RecordTaken(uint64_t count) {
  if (count == 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  const uint64_t held = count_.load(std::memory_order_relaxed);
  // Held at 0 because the count is unsigned and would wrap. With 8 held, taking 5 leaves 3 and the
  // old time; taking 9 leaves 0 and clears it.
  count_.store(held > count ? held - count : 0, std::memory_order_relaxed);
  if (count_.load(std::memory_order_relaxed) == 0) since_.clear();
  written_ = false;
  WriteLocked();
}

void EventStoreFailures::WriteLocked() {
  if (written_) return;
  std::string text = "{\"count\":" + std::to_string(count_.load(std::memory_order_relaxed)) + ",\"since\":";
  json::AppendQuoted(text, since_);
  text += "}";
  // Blanks up to 95 bytes and the newline make the 96 that Parse insists on. A twenty-digit count
  // with a twenty-character time needs 61, so the resize pads and does not cut.
  text.resize(kFileBytes - 1, ' ');
  text += '\n';
  std::string error;
  written_ = file_.Write(text, &error);
  // Said once for a run of failed writes: on a full disk each batch fails.
  const bool say = !written_ && !write_failing_;
  write_failing_ = !written_;
  if (say) {
    log_warn_line("event_store_failures: " + file_.path() + " cannot be written (" + error +
         "): the count lives in memory until a later write");
  }
}

}  // namespace vantorell
