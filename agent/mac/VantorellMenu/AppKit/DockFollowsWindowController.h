// Gives the application a task-bar presence while one of its regular windows
// is in front, and takes it away when the last one closes: the activation
// policy is regular while such a window is active and goes back to accessory
// when the closing window was the last visible one. One controller per
// window, living as long as the window.
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

namespace vantorell::menu {

enum class ActivationPolicy { regular, accessory };

class ActivationPolicyClient {
 public:
  virtual ~ActivationPolicyClient() = default;
  virtual void setActivationPolicy(ActivationPolicy policy) = 0;
};

// The application's own client. On this platform a window's task-bar entry
// comes and goes with the window itself, so the policy is kept for the
// application to read (the accessory start needs no other step).
class ApplicationActivationPolicyClient : public ActivationPolicyClient {
 public:
  static ApplicationActivationPolicyClient& shared();
  void setActivationPolicy(ActivationPolicy policy) override { policy_ = policy; }
  ActivationPolicy policy() const { return policy_; }

 private:
  ActivationPolicy policy_ = ActivationPolicy::accessory;
};

class DockFollowsWindowController : public QObject {
  Q_OBJECT

 public:
  using OtherWindowsVisible = std::function<bool(const QWidget* except)>;

  // Gives `window` its controller unless it has one; sets the policy to
  // regular at once when the window is active. Returns the window's controller.
  static DockFollowsWindowController* attach(QWidget* window,
                                             ActivationPolicyClient& client = ApplicationActivationPolicyClient::shared(),
                                             OtherWindowsVisible otherVisible = defaultOtherMainWindowsVisible);
  // True when a visible top-level window other than `except` exists (popups
  // and tool windows do not count).
  static bool defaultOtherMainWindowsVisible(const QWidget* except);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  DockFollowsWindowController(QWidget* window, ActivationPolicyClient& client, OtherWindowsVisible otherVisible);

  QPointer<QWidget> window_;
  ActivationPolicyClient& client_;
  OtherWindowsVisible otherVisible_;
};

}  // namespace vantorell::menu
