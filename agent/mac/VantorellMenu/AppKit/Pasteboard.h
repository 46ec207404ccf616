// The general pasteboard behind a small interface, so views that copy can be
// driven in tests with a scripted one.
#pragma once

#include <QString>

namespace vantorell::menu {

class Pasteboard {
 public:
  virtual ~Pasteboard() = default;
  // Clears every earlier content, whatever its type, then holds `text` as
  // plain text.
  virtual void replaceWithString(const QString& text) = 0;

  // The system clipboard.
  static Pasteboard& general();
};

}  // namespace vantorell::menu
