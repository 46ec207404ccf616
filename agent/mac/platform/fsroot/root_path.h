// File-system root stand-in.
//
// The built-in macOS locations ("/Library/Application Support/Orvane/...",
// "/var/run/vantorell/vantorell.sock", ...) stay the defaults everywhere, but
// every built-in absolute path is resolved under the folder named by
// VANTORELL_ROOT (default "/"), so tests and local runs never touch the real
// system and can run side by side. Paths a user gives explicitly (config
// file, command line) are taken as written and never pass through here.
#pragma once

#include <string>
#include <string_view>

namespace vantorell::mac {

// The root folder: $VANTORELL_ROOT without trailing slashes, or "/" when the
// variable is unset or empty.
std::string FileSystemRoot();

// Resolves a built-in absolute path under FileSystemRoot():
// "/var/run/x" -> "<root>/var/run/x". With root "/" the path is unchanged.
// A relative path is returned unchanged.
std::string ResolveBuiltinPath(std::string_view absolute_path);

// The running user's home folder resolved under FileSystemRoot(): $HOME
// without trailing slashes, or "/var/empty" when the variable is unset or
// empty.
std::string UserHomeFolder();

}  // namespace vantorell::mac
