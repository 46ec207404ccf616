// The candidates of the add-an-AI-tool dialog: one fetch of the daemon's
// pickable processes per load, published exactly as the daemon lists them
// (running now, recently seen), with a loading flag and one error text for
// every kind of failure. Lives on the GUI thread; emits changed() on every
// change.
#pragma once

#include <QObject>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "VantorellMenu/Models/PickableProcess.h"

namespace vantorell::menu {

class AddAgentPickerViewModel : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kLoadErrorMessage = "Couldn't list processes. Is the Orvane service running?";

  // Calls its callback once, on the GUI thread, with the reply or none for
  // a failure (the error text is not shown anywhere).
  using Fetch = std::function<void(std::function<void(std::optional<PickableProcessesResponse>)> reply)>;

  explicit AddAgentPickerViewModel(Fetch fetch, QObject* parent = nullptr);

  const std::vector<PickableProcess>& running() const { return running_; }
  const std::vector<PickableProcess>& recent() const { return recent_; }
  bool loading() const { return loading_; }
  const std::optional<std::string>& loadError() const { return loadError_; }
  // The daemon left candidates out of its reply to keep it within the cap.
  bool moreNotShown() const { return moreNotShown_; }
  static constexpr const char* kMoreNotShownMessage =
      "More processes were found than fit in this list; some are not shown.";

  // One fetch; a failure keeps the lists of an earlier load.
  void load();

 signals:
  void changed();

 private:
  Fetch fetch_;
  std::vector<PickableProcess> running_;
  std::vector<PickableProcess> recent_;
  bool loading_ = false;
  bool moreNotShown_ = false;
  std::optional<std::string> loadError_;
};

}  // namespace vantorell::menu
