// Text that came from outside (a path, a program's name, a host) made safe to
// show as one line: every character that would not be seen as itself — a
// control (line feed, tab, escape, C1), a format or bidi control (U+202E,
// U+2066), a zero-width or other default-ignorable character, a line or
// paragraph separator — is shown as an escape: "\n", "\r", "\t" for those
// three, "\x1B" for others below U+0100, "\u{202E}" for the rest. A
// backslash of the text is shown doubled ("\\"), so a name that holds the
// characters "\u{202E}" never reads as one that holds U+202E. So a name can
// neither start a forged line nor reorder the text around it. The result is
// for showing only: made visible twice, a text reads otherwise.
#pragma once

#include <QString>

#include <string>

namespace vantorell::menu {

QString VisibleText(const QString& text);
QString VisibleText(const std::string& utf8);

// A sentence of the daemon's, which writes the controls of the names it
// quotes as "\xNN" itself: what it left invisible is escaped as above, and
// its backslashes stay as written, so its own escapes read as it meant them.
QString VisibleSentence(const std::string& utf8);

}  // namespace vantorell::menu
