// The process-wide organisation access-control lists: every organisation
// policy (synced or cached) is parsed into them first, whether or not an
// enforcement backend runs, and only a text they accept reaches the
// backend's own copies. The enforce-query socket evaluates them and
// get_org_policy shows them. Constructed when the daemon loads, destroyed at
// exit.
#pragma once

#include "daemon/es/file_acl.h"
#include "daemon/es/process_acl.h"

extern CProcessACL g_process_acl;
extern CFileACL g_file_acl;
