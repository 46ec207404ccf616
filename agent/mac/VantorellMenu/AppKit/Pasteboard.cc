/*
 * Hands out one process-wide clipboard writer, created on first use; writing needs a running
 * QGuiApplication, since the clipboard is fetched anew each time.
 */
#include "VantorellMenu/AppKit/Pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace vantorell::menu {
namespace {

class SystemPasteboard : public Pasteboard {
 public:
  void replaceWithString(const QString& text) override {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
  }
};

}  // namespace

Pasteboard& Pasteboard::general() {
  static SystemPasteboard pasteboard;
  return pasteboard;
}

}  // namespace vantorell::menu
