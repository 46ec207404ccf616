/*
 * Applies a sequence of policy edits to one policy view model and reports the model's state as
 * text lines. The arguments are split into a socket, an authorization mode and an ordered list of
 * operations; the model is then read once from the daemon before the first operation runs. All
 * operations share that model, so edits pile up in its draft until a save or discard. Reads and
 * saves finish through callbacks, so the code runs the Qt event loop until the callback has set a
 * flag. A refused save makes the exit code 1 but lets later operations run, while a timeout or a
 * usage error ends the run at once.
 */
#include "policy_editor_driver/edit_verb.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>

#include "VantorellMenu/Authorization/AuthorityAuthorizationServices.h"
#include "VantorellMenu/Models/PolicyTemplates.h"
#include "VantorellMenu/ViewModels/PolicyViewModel.h"
#include "support/FakeAuthorizationServices.h"

namespace vantorell::menu::driver {
namespace {

const char kUsage[] =
    "usage: policy_editor_driver edit --socket PATH --auth grant|cancel|fail|authority OP... [--save]\n"
    "  OP: refresh | add-deny-file PATH | add-allow-file PATH | delete-file ID | smart-file GLOB |\n"
    "      smart-network KEY | smart-process PATH | template ID | show | save | discard\n"
    "  authority: the password comes from VANTORELL_DRIVER_PASSWORD\n";

// Scripted outcomes of the policy-write right for tests; "authority" asks
// the real authority with the password from the environment.
std::shared_ptr<AuthorizationServices> Authorization(const std::string& mode) {
  if (mode == "authority") {
    return std::make_shared<mac::AuthorityAuthorizationServices>(
        std::make_shared<mac::AuthorityClient>(), [](const std::string&) -> std::optional<std::string> {
          // The variable is read when the password is asked for. Unset means no password is given;
          // set but empty is passed on as an empty password.
          const char* pw = std::getenv("VANTORELL_DRIVER_PASSWORD");
          if (!pw) return std::nullopt;
          return std::string(pw);
        });
  }
  // With no failure scripted the fake grants the right. "cancel" and "fail" break the same step
  // and differ only in the status it returns, which lets the model tell a user's choice from a
  // denial.
  auto fake = std::make_shared<FakeAuthorizationServices>();
  if (mode == "cancel") {
    fake->fail(FakeAuthorizationServices::Step::copyRight, errAuthorizationCanceled);
  } else if (mode == "fail") {
    fake->fail(FakeAuthorizationServices::Step::copyRight, errAuthorizationDenied);
  } else if (mode != "grant") {
    // An unknown or missing mode gives null, which the caller turns into the usage message.
    return nullptr;
  }
  return fake;
}

// Runs the event loop until `done` is true or 30 seconds have passed. The condition is tested
// first, so a callback that has already fired returns true without handling further events. False
// means a timeout, not a refusal.
bool Wait(const std::function<bool()>& done) {
  QDeadlineTimer deadline(30000);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
  }
  return true;
}

FileRule NewFileRule(const std::string& path, RuleAction action) {
  FileRule r;
  // Each call gets a fresh id, so adding the same path twice gives two separate rules.
  r.id = LocalPolicy::newUserRuleId();
  r.path = path;
  r.operation = FileOperation::any;
  r.action = action;
  return r;
}

// The saved policy's version once read; else what is held instead of it.
std::string HeldText(const PolicyViewModel& vm) {
  // The order matters: a version that was read wins, then a refusal, and "not-read" is left for
  // when neither exists. A refusal that names version 7 prints "held=unreadable version=7".
  if (std::optional<int64_t> version = vm.localPolicyVersion()) return "version=" + std::to_string(*version);
  if (std::optional<DaemonRefusal> refusal = vm.unreadable()) {
    return "held=unreadable" + (refusal->version ? " version=" + std::to_string(*refusal->version) : std::string());
  }
  return "held=not-read";
}

void PrintState(const PolicyViewModel& vm, bool saved) {
  std::string line = std::string("saved=") + (saved ? "true" : "false") + " " + HeldText(vm) +
                     " dirty=" + (vm.isDirty() ? "true" : "false");
  // The error is whatever the model holds at this moment, so it can also follow an operation other
  // than a save.
  if (vm.lastError()) {
    line += std::string(" error=") + PolicyErrorKindName(vm.lastError()->kind) + ": " + vm.lastError()->message;
  }
  std::printf("%s\n", line.c_str());
  // Flushed on each line, so that the output is complete up to the last finished step even when it
  // goes to a pipe.
  std::fflush(stdout);
}

}  // namespace

int RunEditVerb(const std::vector<std::string>& args) {
  std::string socket;
  std::string authMode;
  std::vector<std::string> ops;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--socket" && i + 1 < args.size()) {
      socket = args[++i];
    } else if (args[i] == "--auth" && i + 1 < args.size()) {
      authMode = args[++i];
    } else if (args[i] == "--save") {
      // "--save" becomes an ordinary operation at its place in the list, so edits after it are not
      // part of that save.
      ops.push_back("save");
    } else {
      ops.push_back(args[i]);
    }
  }
  std::shared_ptr<AuthorizationServices> auth = Authorization(authMode);
  // Only the socket and the mode are checked up front. A bad operation is found when its turn
  // comes, after earlier ones, saves included, have taken effect.
  if (socket.empty() || !auth) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  PolicyViewModel vm(PolicyViewModel::Options{socket, auth, {}});
  auto refresh = [&vm] {
    bool done = false;
    vm.refresh([&done] { done = true; });
    return Wait([&done] { return done; });
  };
  // Returns 1 only when no answer came in time. A read that failed still completes, and the state
  // line shows it.
  if (!refresh()) return 1;
  PrintState(vm, false);

  int status = 0;
  for (size_t i = 0; i < ops.size(); ++i) {
    const std::string& op = ops[i];
    // Takes the next word and moves `i` past it, so the loop does not run the operand as an
    // operation.
    auto operand = [&]() -> std::optional<std::string> {
      if (i + 1 >= ops.size()) return std::nullopt;
      return ops[++i];
    };
    bool saved = false;
    if (op == "refresh") {
      if (!refresh()) return 1;
    } else if (op == "save") {
      // Empty means still waiting, which a plain bool could not tell apart from a refused save.
      std::optional<bool> result;
      vm.saveDraft([&result](bool ok) { result = ok; });
      if (!Wait([&result] { return result.has_value(); })) return 1;
      saved = *result;
      // Once set, the status stays 1 even if a later save succeeds.
      if (!saved) status = 1;
    } else if (op == "discard") {
      vm.discardDraft();
    } else if (op == "show") {
      if (const LocalPolicy* shown = vm.displayed()) {
        std::printf("policy=%s\n", shown->toJson().c_str());
      } else {
        std::printf("policy=none (%s)\n", vm.held().whyNoRules().c_str());
      }
      // Skips the state line, since showing the policy changes nothing.
      continue;
    } else if (auto value = operand()) {
      // The operand is taken before the name is checked. A last word without an operand therefore
      // ends in the usage branch, whether or not its name is known.
      if (op == "add-deny-file") {
        vm.addDenyFile(NewFileRule(*value, RuleAction::deny));
      } else if (op == "add-allow-file") {
        vm.addAllowFile(NewFileRule(*value, RuleAction::allow), std::nullopt, false);
      } else if (op == "delete-file") {
        vm.deleteFile(*value);
      } else if (op == "smart-file") {
        vm.addSmartOptimizeRule(*value);
      } else if (op == "smart-network") {
        vm.addSmartOptimizeNetworkRule(*value);
      } else if (op == "smart-process") {
        vm.addSmartOptimizeProcessRule(*value);
      } else if (op == "template") {
        const Template* tpl = nullptr;
        for (const Template& t : PolicyTemplates::all()) {
          if (t.id == *value) tpl = &t;
        }
        if (!tpl) {
          std::fprintf(stderr, "unknown template: %s\n", value->c_str());
          return 2;
        }
        vm.injectTemplate(*tpl);
      } else {
        std::fputs(kUsage, stderr);
        return 2;
      }
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
    PrintState(vm, saved);
  }
  return status;
}

}  // namespace vantorell::menu::driver
