// The popover's banner of library groups a download added on its own: one
// line per group ("Orvane added: …", wrapping), a last line when older
// additions were left out, and "Dismiss" at the top right.
// RuleLibraryNoticeHost keeps the banner in step with its model and reads the
// notice again on every trigger it is given.
#pragma once

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

namespace vantorell::menu {

class RuleLibraryNoticeModel;

class RuleLibraryNoticeBanner : public QWidget {
  Q_OBJECT

 public:
  RuleLibraryNoticeBanner(const std::vector<std::string>& labels, bool moreNotShown, std::function<void()> onDismiss,
                          QWidget* parent = nullptr);
};

// Shows the banner (inset 14 left and right, 6 above and below, a divider
// below) while the model has labels, and nothing otherwise. The popover
// calls read() when it opens and when the library's availability changes.
class RuleLibraryNoticeHost : public QWidget {
  Q_OBJECT

 public:
  explicit RuleLibraryNoticeHost(RuleLibraryNoticeModel& model, QWidget* parent = nullptr);
  void read(bool enabled);

 private:
  void rebuild();
  RuleLibraryNoticeModel& model_;
  QWidget* banner_ = nullptr;
};

}  // namespace vantorell::menu
