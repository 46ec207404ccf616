/*
 * Loads the process and file access lists shared by the whole daemon, and tries out texts for
 * them, behind the IOrgAccessLists interface.
 */
#include "daemon/orvaned/org_access_lists.h"

#include "daemon/es/acl_globals.h"

namespace vantorell {
namespace {

class OrgAccessLists final : public IOrgAccessLists {
 public:
  bool LoadProcessAcl(const std::string& text) override { return g_process_acl.LoadFromJSON(text); }
  bool LoadFileAcl(const std::string& text) override { return g_file_acl.LoadFromJSON(text); }
  // Parses into a throwaway list, so the one in force is not touched.
  bool ProcessAclReads(const std::string& text) const override { return CProcessACL().LoadFromJSON(text); }
  bool FileAclReads(const std::string& text) const override { return CFileACL().LoadFromJSON(text); }
};

}  // namespace

std::unique_ptr<IOrgAccessLists> MakeOrgAccessLists() { return std::make_unique<OrgAccessLists>(); }

}  // namespace vantorell
