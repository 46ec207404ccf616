// Saving a local policy as a JSON file the user places with a save panel:
// the same document the import reads back (pretty-printed, keys sorted,
// slashes unescaped). Two entry points: the editor's "Export…" (the draft if
// there is one, else the saved policy as read; failures surface as the view
// model's error) and the onboarding wizard's (the given policy, the outcome
// returned to show). Saved rules not read, or that can't be read, are never
// exported as an empty policy: nothing is written, and the error says why.
//
// The file is written through a temporary file renamed over the target, so a
// failed write leaves any earlier file at that place as it was.
#pragma once

#include <ctime>
#include <optional>
#include <string>

#include "VantorellMenu/Models/LocalPolicy.h"

namespace vantorell::menu {

class PolicyViewModel;

// What the save panel is asked to show.
struct SavePanelRequest {
  std::string suggestedName;
  std::string message;
  std::string prompt = "Export";
  // The one kind of file the panel offers, and the suffix it adds to a name
  // typed without one.
  std::string nameFilter = "JSON (*.json)";
  std::string defaultSuffix = "json";
  friend bool operator==(const SavePanelRequest&, const SavePanelRequest&) = default;
};

struct PolicyExport {
  struct Outcome {
    enum class Kind { saved, failed, cancelled };
    Kind kind = Kind::cancelled;
    std::string path;     // saved
    std::string message;  // failed

    static Outcome saved(std::string path) { return {Kind::saved, std::move(path), {}}; }
    static Outcome failed(std::string message) { return {Kind::failed, {}, std::move(message)}; }
    static Outcome cancelled() { return {}; }
    friend bool operator==(const Outcome&, const Outcome&) = default;
  };

  static constexpr const char* kGenericFailure = "Export failed.";

  // "orvane-policy[-draft]-YYYY-MM-DD.json" and the line above the panel.
  static SavePanelRequest panelRequest(bool draft, std::time_t now);
  // Encodes and writes; never `cancelled`. Nothing is written when encoding
  // fails.
  static Outcome write(const LocalPolicy& policy, const std::string& path);
  // The wizard's export, once the panel (always offered under the
  // saved-policy name) has answered (none or empty: cancelled).
  static Outcome writeChosen(const LocalPolicy& policy, const std::optional<std::string>& path);
  // Why the editor has nothing to export (no draft, and the saved rules not
  // read or unreadable); none when it has. Asked before the panel opens.
  static std::optional<std::string> nothingToExport(const PolicyViewModel& model);
  // The editor's export, once the panel (asked with the draft's state) has
  // answered: the draft when one is open, else the saved policy; a failure
  // (nothing to export among them) becomes the view model's error, a success
  // shows nothing and changes nothing.
  static void writeChosen(PolicyViewModel& model, const std::optional<std::string>& path);
};

}  // namespace vantorell::menu
