// A small label in a tinted, outlined box saying where a rule or event comes
// from: "ORG", "LOCAL" or an em dash when unknown.
#pragma once

#include <QWidget>

#include <optional>
#include <string_view>

namespace vantorell::menu {

enum class SourceKind { org, local, unknown };

std::string_view SourceKindText(SourceKind kind);
// Exactly "ORG", "LOCAL" or "\u2014"; anything else gives no value.
std::optional<SourceKind> SourceKindFromText(std::string_view text);

class SourceTag : public QWidget {
  Q_OBJECT

 public:
  explicit SourceTag(SourceKind kind, QWidget* parent = nullptr);
  SourceKind kind() const { return kind_; }
  QString text() const;
  QColor color() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QFont font() const;
  SourceKind kind_;
};

}  // namespace vantorell::menu
