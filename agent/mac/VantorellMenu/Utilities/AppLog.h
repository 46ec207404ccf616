// The application's log. Each line begins with the name of the type that
// writes it and a colon ("CtlClient: ..."). Lines go to standard error unless
// a sink is installed (tests capture them that way).
#pragma once

#include <functional>
#include <string>

namespace vantorell::menu {

void AppLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Replaces the destination of log lines; an empty function restores standard
// error. Returns the previous sink.
using AppLogSink = std::function<void(const std::string& line)>;
AppLogSink SetAppLogSink(AppLogSink sink);

}  // namespace vantorell::menu
