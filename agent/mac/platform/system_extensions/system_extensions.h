// System-extension stand-in: activation and properties requests answered
// through a delegate, and the manager that takes them.
//
// A request names one extension by bundle identifier. Its delegate hears, on
// the queue the manager posts to, exactly one of: a result (0 completed,
// 1 will complete after reboot, any other value passed through), an error,
// or a properties list; an activation may first say it needs the user's
// approval. `SystemExtensionManager` is the seam: the Linux backend decides
// from what it can see on the machine, tests script the answers.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vantorell::mac {

inline constexpr char kSystemExtensionErrorDomain[] = "OSSystemExtensionErrorDomain";
inline constexpr int kSystemExtensionRequestCanceled = 11;
inline constexpr int kSystemExtensionRequestSuperseded = 12;
inline constexpr char kDaemonExtensionIdentifier[] = "com.brantova.orvane.es";
inline constexpr char kNetFilterExtensionIdentifier[] = "com.brantova.orvane.netfilter";

enum class SystemExtensionResult : long { completed = 0, willCompleteAfterReboot = 1 };

struct SystemExtensionError {
  std::string domain;
  long code = 0;
  std::string description;
  // "<domain> error <code>: <description>".
  std::string text() const;
};

struct SystemExtensionProperties {
  std::string bundleIdentifier;
  std::string bundleVersion;
  bool isEnabled = false;
  bool isAwaitingUserApproval = false;
  bool isUninstalling = false;
};

enum class ReplacementAction { cancel, replace };

class SystemExtensionRequest;

class SystemExtensionRequestDelegate {
 public:
  virtual ~SystemExtensionRequestDelegate() = default;
  virtual ReplacementAction actionForReplacing(const SystemExtensionRequest& request,
                                               const SystemExtensionProperties& existing,
                                               const SystemExtensionProperties& replacement) = 0;
  virtual void needsUserApproval(const SystemExtensionRequest& request) = 0;
  virtual void didFinish(const SystemExtensionRequest& request, long result) = 0;
  virtual void didFail(const SystemExtensionRequest& request, const SystemExtensionError& error) = 0;
  // Properties requests only.
  virtual void foundProperties(const SystemExtensionRequest& request,
                               const std::vector<SystemExtensionProperties>& properties) {
    (void)request;
    (void)properties;
  }
};

class SystemExtensionRequest {
 public:
  enum class Kind { activation, properties };

  static std::shared_ptr<SystemExtensionRequest> activation(std::string identifier);
  static std::shared_ptr<SystemExtensionRequest> properties(std::string identifier);

  Kind kind() const { return kind_; }
  const std::string& identifier() const { return identifier_; }
  // Held weakly: the submitter keeps its delegate alive.
  void setDelegate(std::weak_ptr<SystemExtensionRequestDelegate> delegate) { delegate_ = std::move(delegate); }
  std::shared_ptr<SystemExtensionRequestDelegate> delegate() const { return delegate_.lock(); }

 private:
  SystemExtensionRequest(Kind kind, std::string identifier) : kind_(kind), identifier_(std::move(identifier)) {}
  Kind kind_;
  std::string identifier_;
  std::weak_ptr<SystemExtensionRequestDelegate> delegate_;
};

class SystemExtensionManager {
 public:
  virtual ~SystemExtensionManager() = default;
  // Returns at once; the answers reach the request's delegate later.
  virtual void submit(std::shared_ptr<SystemExtensionRequest> request) = 0;
};

}  // namespace vantorell::mac
