// A read-only sheet showing one JSON text exactly as given (never parsed or
// reformatted): title, subtitle, the text in a wrapping, selectable body of
// at most 320 points, "Copy" (the whole text onto the pasteboard) and
// "Done", which only calls onClose: the presenter closes the sheet.
#pragma once

#include <functional>

#include "VantorellMenu/Views/Modals/SheetFrame.h"

class QPlainTextEdit;

namespace vantorell::menu {

class KitButton;
class Pasteboard;

class JsonViewerDialog : public SheetDialog {
  Q_OBJECT

 public:
  static constexpr int kWidth = 620;
  static constexpr int kMaxBodyHeight = 320;

  // `pasteboard` defaults to the system's.
  JsonViewerDialog(const QString& title, const QString& subtitle, const QString& json, std::function<void()> onClose,
                   QWidget* parent = nullptr, Pasteboard* pasteboard = nullptr);

  // Shows another text (and subtitle) in place, keeping the sheet open.
  void setContent(const QString& subtitle, const QString& json);

  QPlainTextEdit* body() const { return body_; }
  KitButton* copyButton() const { return copy_; }
  KitButton* doneButton() const { return done_; }

 protected:
  void reject() override;  // Escape: like Done, the presenter decides

 private:
  std::function<void()> onClose_;
  QString subtitle_;
  QString json_;
  QPlainTextEdit* body_;
  KitButton* copy_;
  KitButton* done_;
};

}  // namespace vantorell::menu
