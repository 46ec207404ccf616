#include "VantorellMenu/ViewModels/PolicyExport.h"

#include <QSaveFile>
#include <QString>

#include "VantorellMenu/Models/PolicyJSON.h"
#include "VantorellMenu/Utilities/AppLog.h"
#include "VantorellMenu/Utilities/DateStamps.h"
#include "VantorellMenu/ViewModels/PolicyViewModel.h"

namespace vantorell::menu {

SavePanelRequest PolicyExport::panelRequest(bool draft, std::time_t now) {
  SavePanelRequest r;
  std::string stamp = ExportDateStamp(now);
  if (draft) {
    r.suggestedName = "orvane-policy-draft-" + stamp + ".json";
    r.message = "Exporting current draft (unsaved). Save target below.";
  } else {
    r.suggestedName = "orvane-policy-" + stamp + ".json";
    r.message = "Exporting saved policy. Save target below.";
  }
  return r;
}

PolicyExport::Outcome PolicyExport::write(const LocalPolicy& policy, const std::string& path) {
  std::string bytes;
  try {
    bytes = PolicyJSON::exportJSON(policy, true);
  } catch (const ImportError& e) {
    return Outcome::failed(e.errorDescription().empty() ? kGenericFailure : e.errorDescription());
  } catch (const std::exception&) {
    return Outcome::failed(kGenericFailure);
  }
  // A temporary file beside the target, renamed over it once complete: a
  // full disk or a vanished folder leaves the old file whole.
  QSaveFile file(QString::fromStdString(path));
  // Unbuffered, so a short write shows here and not in a flush at commit.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) ||
      file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()) ||
      !file.commit()) {
    AppLog("PolicyExport: write failed: %s", qPrintable(file.errorString()));
    return Outcome::failed(kGenericFailure);
  }
  return Outcome::saved(path);
}

PolicyExport::Outcome PolicyExport::writeChosen(const LocalPolicy& policy, const std::optional<std::string>& path) {
  if (!path || path->empty()) return Outcome::cancelled();
  return write(policy, *path);
}

std::optional<std::string> PolicyExport::nothingToExport(const PolicyViewModel& model) {
  if (model.draft() || model.localPolicy()) return std::nullopt;
  const HeldPolicy& held = model.held();
  if (const DaemonRefusal* refusal = held.refusal()) {
    return "Nothing was exported: Orvane can't read your saved rules (" + RefusalReason(*refusal) + ").";
  }
  return std::string("Nothing was exported: Orvane hasn't read your saved rules yet.");
}

void PolicyExport::writeChosen(PolicyViewModel& model, const std::optional<std::string>& path) {
  if (!path || path->empty()) return;
  // Read again once the panel has answered: the saved rules may have become
  // unreadable while it was open.
  if (std::optional<std::string> why = nothingToExport(model)) return model.surfaceImportError(*why);
  const LocalPolicy& policy = model.draft() ? model.draft()->policy : *model.localPolicy();
  Outcome outcome = write(policy, *path);
  if (outcome.kind == Outcome::Kind::failed) model.surfaceImportError(outcome.message);
}

}  // namespace vantorell::menu
