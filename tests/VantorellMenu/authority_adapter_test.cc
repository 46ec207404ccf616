// The application's authorization services over the authority client: the
// prompt, the interaction flag, a refused password, the external form, free.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "VantorellMenu/Authorization/AuthorityAuthorizationServices.h"
#include "platform/authorization/authorization.h"
#include "tests/support/fakes/fake_authorization_authority.h"

namespace {

using vantorell::mac::kPolicyWriteRight;

// Takes one reference through a missing interaction flag, a cancelled prompt, a wrong password and
// a granted right, then checks that the authority accepts its external form.
TEST(AuthorityAdapter, PlugsIntoTheApplicationServices) {
  auto authority = std::make_shared<vantorell::mac::FakeAuthorizationAuthority>(501, "pw");
  int prompts = 0;
  std::optional<std::string> answer = std::nullopt;
  // The lambda captures answer by reference, so assigning to it between calls changes what the
  // next prompt returns.
  vantorell::mac::AuthorityAuthorizationServices services(authority, [&](const std::string& right) {
    ++prompts;
    EXPECT_EQ(right, kPolicyWriteRight);
    return answer;
  });
  namespace menu = vantorell::menu;
  const uint32_t interactive = menu::kAuthorizationFlagInteractionAllowed | menu::kAuthorizationFlagExtendRights;
  menu::AuthorizationRef ref = 0;
  ASSERT_EQ(services.create(&ref), 0);
  EXPECT_EQ(services.copyRight(ref, kPolicyWriteRight, menu::kAuthorizationFlagExtendRights),
            vantorell::mac::kAuthInteractionNotAllowed);
  EXPECT_EQ(services.copyRight(ref, kPolicyWriteRight, interactive), menu::errAuthorizationCanceled);
  answer = "bad";
  EXPECT_EQ(services.copyRight(ref, kPolicyWriteRight, interactive), menu::errAuthorizationDenied);
  menu::AuthorizationExternalForm form{};
  // A reference whose right was refused cannot be exported.
  EXPECT_NE(services.makeExternalForm(ref, &form), 0);
  answer = "pw";
  ASSERT_EQ(services.copyRight(ref, kPolicyWriteRight, interactive), 0);
  ASSERT_EQ(services.makeExternalForm(ref, &form), 0);
  uint32_t owner = 0;
  EXPECT_EQ(authority->CopyRights(form, kPolicyWriteRight, &owner), 0);
  EXPECT_EQ(owner, 501u);
  EXPECT_EQ(prompts, 3);
  services.free(ref);
  // Freeing the reference also ends the form already handed out, so it must outlive its use.
  EXPECT_EQ(authority->CopyRights(form, kPolicyWriteRight, &owner), vantorell::mac::kAuthInvalidRef);
}

}  // namespace
