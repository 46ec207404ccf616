// The popover's notice of library groups that a download added on its own:
// the daemon's unseen labels, re-read when the popover opens, and "Dismiss",
// which hides them at once and acknowledges them. A reply that arrives after
// a newer read or a dismissal began is dropped, so a slow read can neither
// bring a dismissed notice back nor overwrite a newer answer.
#pragma once

#include <QObject>
#include <QThreadPool>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "VantorellMenu/CtlClient/RuleLibraryClient.h"
#include "VantorellMenu/Models/DaemonStatus.h"

namespace vantorell::menu {

class RuleLibraryNoticeModel : public QObject {
  Q_OBJECT

 public:
  explicit RuleLibraryNoticeModel(std::shared_ptr<RuleLibraryClient> client, QObject* parent = nullptr);
  ~RuleLibraryNoticeModel() override;

  const std::vector<std::string>& labels() const { return labels_; }
  // The daemon kept only the newest labels: older additions are not listed.
  bool moreNotShown() const { return moreNotShown_; }

  // Re-reads the labels, or clears them when the library is unavailable.
  // `done` runs on the GUI thread once the read is applied or dropped.
  void load(bool enabled, std::function<void()> done = {});
  // Clears the labels and acknowledges them; `done` after the daemon answered.
  void dismiss(std::function<void()> done = {});

  // The daemon runs standalone and serves the rule library.
  static bool libraryAvailable(const std::optional<DaemonStatus>& status);
  // One line per label: "Orvane added: " and the label; then, when older
  // additions were left out, a line that says so.
  static std::vector<std::string> lines(const std::vector<std::string>& labels, bool moreNotShown = false);
  static constexpr const char* kMoreNotShownLine = "Orvane added more groups earlier; they are not listed here.";

 signals:
  void changed();

 private:
  void setLabels(std::vector<std::string> labels, bool moreNotShown = false);

  std::shared_ptr<RuleLibraryClient> client_;
  std::vector<std::string> labels_;
  bool moreNotShown_ = false;
  uint64_t generation_ = 0;
  QThreadPool pool_;
};

}  // namespace vantorell::menu
