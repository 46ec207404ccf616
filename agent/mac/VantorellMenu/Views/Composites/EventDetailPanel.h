// The side panel of the events tab for one event: decision and time, the
// resource, the host it was looked up as, the acting process and its tree,
// the matched rule (a jump, or a note saying why no rule decided), and
// "Add allow rule" when a rule can be proposed. Rebuilt for each event; it
// never changes the policy itself, it only calls the two callbacks.
#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "VantorellMenu/Models/AgentEvent.h"
#include "VantorellMenu/Models/Capabilities.h"
#include "VantorellMenu/Models/LocalPolicy.h"
#include "VantorellMenu/Models/MainSection.h"
#include "VantorellMenu/Models/PendingAddRulePrefill.h"

class QVBoxLayout;

namespace vantorell::menu {

class EventDetailPanel : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 360;
  using JumpToRule = std::function<void(MainSection, const std::string&)>;
  using AddRulePrefilled = std::function<void(const PendingAddRulePrefill&)>;

  // `policy`: the saved policy as read; none until read, when no rule is
  // proposed (there is nothing to place it in) and a matched id is taken as
  // the daemon's own.
  EventDetailPanel(const AgentEvent& event, const ModeCapabilities& caps, const LocalPolicy* policy,
                   JumpToRule onJump, AddRulePrefilled onAdd, QWidget* parent = nullptr);

  const std::optional<PendingAddRulePrefill>& prefill() const { return prefill_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* field(const QString& label, QWidget* content);
  QVBoxLayout* column_;
  std::optional<PendingAddRulePrefill> prefill_;
};

}  // namespace vantorell::menu
