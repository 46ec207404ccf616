/*
 * Loads a filter manager once and reduces the outcome to one line of JSON. probe starts the load
 * on a detached thread and waits on a shared slot until a line lands there or the time runs out;
 * encodeJSON writes the line for success, failure and time-out alike, so a reader parses one
 * shape. runAndExit prints that line and ends the process, which also ends a load still running.
 */
#include "VantorellMenu/NetworkFilter/NEFilterStateProbe.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string_view>
#include <thread>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "VantorellMenu/NetworkFilter/PlatformFilterManager.h"
#include "shared/json/json_text.h"

namespace vantorell::menu {
namespace {

std::string OneDecimal(double value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", value);
  return buf;
}

}  // namespace

std::string NEFilterStateProbe::encodeJSON(bool isEnabled, bool hasProviderConfiguration,
                                           const std::optional<std::string>& error) {
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> w(out);
  w.StartObject();
  w.Key("error");
  if (error) {
    w.String(error->data(), static_cast<rapidjson::SizeType>(error->size()));
  } else {
    w.Null();
  }
  w.Key("hasProviderConfiguration");
  w.Bool(hasProviderConfiguration);
  w.Key("isEnabled");
  w.Bool(isEnabled);
  w.EndObject();
  // An incomplete document yields an empty object instead of a cut-off one, so the reader still
  // gets valid JSON.
  if (!w.IsComplete()) return "{}";
  // The line is read as the platform's encoder writes it, which escapes a
  // solidus; outside the error text the object holds none.
  return vantorell::json::EscapeSolidus(std::string_view(out.GetString(), out.GetSize()));
}

std::string NEFilterStateProbe::probe(std::shared_ptr<NEFilterManaging> manager, double timeoutSeconds) {
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<std::string> line;
  };
  auto shared = std::make_shared<Shared>();
  // The thread holds its own copies of both shared pointers: a load that outlasts the wait still
  // finds a live manager, mutex and slot after probe has returned. Captured by reference, they
  // would be gone with the stack frame.
  std::thread([manager, shared] {
    std::string line;
    try {
      manager->loadFromPreferences();
      line = encodeJSON(manager->isEnabled, manager->providerConfiguration.has_value(), std::nullopt);
    } catch (const std::exception& e) {
      line = encodeJSON(false, false, std::string("loadFromPreferences failed: ") + e.what());
    }
    std::lock_guard<std::mutex> lock(shared->mu);
    shared->line = std::move(line);
    shared->cv.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(shared->mu);
  // The predicate covers a line stored before the wait began as well as spurious wake-ups. With
  // the default 5.0 and no line, the error reads "loadFromPreferences timed out after 5.0s".
  if (shared->cv.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), [&] { return shared->line.has_value(); })) {
    return *shared->line;
  }
  return encodeJSON(false, false, "loadFromPreferences timed out after " + OneDecimal(timeoutSeconds) + "s");
}

void NEFilterStateProbe::runAndExit() {
  const std::string line = probe(std::make_shared<PlatformFilterManager>(PlatformFilterManager::defaultDir()));
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  // _Exit runs no static destructors or exit handlers, which a load still running could race with.
  // It need not flush stdio either, so the fflush has to come first.
  std::_Exit(0);
}

}  // namespace vantorell::menu
