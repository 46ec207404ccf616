// The shipped orvane-authority checks passwords through PAM. Run under
// libpam_wrapper, PAM reads its service files from a folder of the test's
// own, where pam_matrix checks users against a password file: the machine's
// accounts and PAM configuration are never used.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/authorization/authorization.h"
#include "tests/support/files.h"
#include "tests/support/real_daemon.h"

namespace {

using vantorell::mac::AuthorityClient;
using vantorell::mac::ExternalForm;
using vantorell::mac::kPolicyWriteRight;

// PAM reads the service's own file, or `other` when it has none.
TEST(AuthorityPam, RealBinaryAcceptsTheRightPasswordAndRefusesAWrongOne) {
  ASSERT_EQ(::geteuid(), 0u) << "orvane-authority runs as root only";
  for (const char* service_file : {"orvane-authority", "other"}) {
    SCOPED_TRACE(service_file);
    testsupport::RealDaemon root;
    const std::string services = root / "pam.d";
    std::filesystem::create_directories(services);
    const std::string module = std::string(PAM_WRAPPER_MODULE_DIR) + "/pam_matrix.so";
    testsupport::WriteFileText(services + "/" + service_file,
                               "auth required " + module + "\naccount required " + module + "\n");
    testsupport::WriteFileText(root / "passdb", "root:correct horse:orvane-authority\n");
    // The last three only matter in the sanitizer build: the preloaded
    // wrapper comes before the sanitizer's runtime, and its deep binding,
    // which the sanitizer refuses, is turned off (Debian's 1.1.4 reads the
    // variable under the UID_WRAPPER name; later releases under their own).
    ASSERT_TRUE(root.StartRealAuthority({"LD_PRELOAD=" PAM_WRAPPER_LIBRARY, "PAM_WRAPPER=1",
                                         "PAM_WRAPPER_SERVICE_DIR=" + services,
                                         "PAM_MATRIX_PASSWD=" + (root / "passdb"),
                                         "ASAN_OPTIONS=verify_asan_link_order=0", "PAM_WRAPPER_DISABLE_DEEPBIND=1",
                                         "UID_WRAPPER_DISABLE_DEEPBIND=1"}))
        << testsupport::ReadFileText(root / "authority.err");

    AuthorityClient client(root.authority_socket());
    ExternalForm form{};
    EXPECT_EQ(client.ObtainRight(kPolicyWriteRight, "correct horse!", &form), vantorell::mac::kAuthDenied);
    ASSERT_EQ(client.ObtainRight(kPolicyWriteRight, "correct horse", &form), vantorell::mac::kAuthSuccess)
        << testsupport::ReadFileText(root / "authority.err");
    uint32_t uid = 99;
    EXPECT_EQ(client.CopyRights(form, kPolicyWriteRight, &uid), vantorell::mac::kAuthSuccess);
    EXPECT_EQ(uid, 0u);
  }
}

}  // namespace
