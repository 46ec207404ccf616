/*
 * Creates each message source, starts it, and hands ownership to the caller only once the start
 * succeeded. On failure the half-made object is destroyed on return and the caller gets null.
 * Paths and error texts go through SanitizeUtf8 because either may hold bytes that are not valid
 * UTF-8.
 */
#include "daemon/es/es_message_sources.h"

#include "shared/json/json_text.h"

namespace vantorell::mac {

std::unique_ptr<EsInjectionServer> StartInjectionSocket(const std::string& path, const SourceLogLine& log) {
  auto server = std::make_unique<EsInjectionServer>();
  std::string error;
  if (server->Start(path, &error)) {
    log("es simulator injection socket on " + json::SanitizeUtf8(path));
    return server;
  }
  log("es simulator injection socket not started: " + json::SanitizeUtf8(error));
  return nullptr;
}

std::unique_ptr<ProcessEventSource> StartProcessEvents(const SourceLogLine& log) {
  auto source = std::make_unique<ProcessEventSource>();
  std::string error;
  if (source->Start(&error)) {
    log("es simulator follows the machine's processes (fork, exec, exit)");
    return source;
  }
  log("es simulator without the machine's process events (" + json::SanitizeUtf8(error) +
      "); only injected messages arrive");
  return nullptr;
}

}  // namespace vantorell::mac
