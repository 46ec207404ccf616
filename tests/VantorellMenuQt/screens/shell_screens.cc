// The shell's own prompts: the account-password dialog that stands in for the
// system's authorisation dialog.
#include "VantorellMenu/Authorization/ApplicationAuthorization.h"
#include "VantorellMenu/Authorization/AuthorizationHelper.h"
#include "VantorellMenu/Views/Modals/PasswordPromptDialog.h"
#include "screens/ScreenKit.h"

namespace vantorell::menu {
namespace {

screens::RegisterScreens shellScreens("shell", [](const QString& out) {
  PasswordPromptDialog dialog(QString::fromStdString(AuthorizationPromptText(kPolicyWriteRight, "ana")),
                              screens::PassScheme());
  bool ok = screens::Save(screens::Grab(dialog), out, "dialog-password");
  return ok;
});

}  // namespace
}  // namespace vantorell::menu
