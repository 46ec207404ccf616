// The shell's own prompts: the account-password dialog that stands in for the
// system's authorisation dialog.
#include "VantorellMenu/Authorization/ApplicationAuthorization.h"
#include "VantorellMenu/Authorization/AuthorizationHelper.h"
#include "VantorellMenu/Views/Modals/PasswordPromptDialog.h"
#include "screens/ScreenKit.h"

namespace vantorell::menu {
namespace {

screens::RegisterScreens shellScreens("shell", [](const QString& out) {
  bool ok = true;
  for (auto scheme : {tokens::Scheme::light, tokens::Scheme::dark}) {
    PasswordPromptDialog dialog(QString::fromStdString(AuthorizationPromptText(kPolicyWriteRight, "ana")), scheme);
    ok &= screens::Save(screens::Grab(dialog), out,
                        scheme == tokens::Scheme::light ? "dialog-password-light" : "dialog-password-dark");
  }
  return ok;
});

}  // namespace
}  // namespace vantorell::menu
