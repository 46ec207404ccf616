// The Linux stand-in's two ways messages reach an Endpoint Security client:
// the injection socket and the machine's own process events. The backend and
// observe-only mode start them alike; each outcome is told as one line
// (without a trailing newline) to the caller's log.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/endpoint_security/injection_server.h"
#include "platform/endpoint_security/process_event_source.h"

namespace vantorell::mac {

using SourceLogLine = std::function<void(const std::string& line)>;

// The injection socket at `path`; null when it could not be started.
std::unique_ptr<EsInjectionServer> StartInjectionSocket(const std::string& path, const SourceLogLine& log);

// The machine's fork, exec and exit; null when they cannot be followed.
std::unique_ptr<ProcessEventSource> StartProcessEvents(const SourceLogLine& log);

}  // namespace vantorell::mac
