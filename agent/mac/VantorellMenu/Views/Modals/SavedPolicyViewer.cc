/*
 * Opens the raw JSON viewer on the saved policy's subtitle and text, and later replaces both in a
 * viewer already open. The title stays fixed, and closing is left to the caller's onClose.
 */
#include "VantorellMenu/Views/Modals/SavedPolicyViewer.h"

namespace vantorell::menu {

JsonViewerDialog* NewSavedPolicyViewer(const HeldPolicy::Viewer& saved, std::function<void()> onClose,
                                       QWidget* parent) {
  return new JsonViewerDialog(QString::fromUtf8("Local policy \u00B7 raw JSON"), QString::fromStdString(saved.subtitle),
                              QString::fromStdString(saved.text), std::move(onClose), parent);
}

void FollowSavedPolicy(JsonViewerDialog& viewer, const HeldPolicy::Viewer& saved) {
  viewer.setContent(QString::fromStdString(saved.subtitle), QString::fromStdString(saved.text));
}

}  // namespace vantorell::menu
