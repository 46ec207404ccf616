#include "VantorellMenu/Views/Settings/UpdateSettingsSwitching.h"

#include <QThreadPool>

#include <stdexcept>

#include "VantorellMenu/CtlClient/CtlClient.h"
#include "VantorellMenu/ViewModels/PoolExchange.h"
#include "VantorellMenu/ViewModels/StatusViewModel.h"

namespace vantorell::menu {
namespace {

// Hands the store a reply that already arrived (or the failure instead).
class AnsweredUpdateSettings : public UpdateSettingsWriting {
 public:
  explicit AnsweredUpdateSettings(ExchangeOutcome<UpdateSettingsReply> outcome) : outcome_(std::move(outcome)) {}
  UpdateSettingsReply setUpdateSettings(bool, bool) override {
    if (!outcome_.value) throw std::runtime_error(outcome_.error);
    return *outcome_.value;
  }

 private:
  ExchangeOutcome<UpdateSettingsReply> outcome_;
};

}  // namespace

void WriteUpdateSettingsInBackground(PreferencesStore& prefs, StatusViewModel& status, const std::string& socketPath,
                                     bool updateCheck, bool usagePing, UpdateSettingsSwitch changed,
                                     std::function<void()> done) {
  // The reply goes to the status model, which outlives the settings window:
  // a change sent just before the window closed is still judged and logged.
  RunExchange<UpdateSettingsReply>(
      *QThreadPool::globalInstance(), &status,
      [socketPath, updateCheck, usagePing] { return CtlClient(socketPath).setUpdateSettings(updateCheck, usagePing); },
      [&prefs, &status, updateCheck, usagePing, changed, done = std::move(done)](
          ExchangeOutcome<UpdateSettingsReply> outcome) {
        AnsweredUpdateSettings answered(std::move(outcome));
        prefs.writeUpdateSettings(updateCheck, usagePing, changed, answered);
        status.fetchStatus(done);
      });
}

}  // namespace vantorell::menu
