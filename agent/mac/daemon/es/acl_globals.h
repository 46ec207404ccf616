// The process-wide access-control lists: loaded by every policy sync before
// the backend's own copies, read by the enforce-query socket and the status
// and policy verbs. Constructed when the daemon loads, destroyed at exit.
#pragma once

#include "daemon/es/file_acl.h"
#include "daemon/es/process_acl.h"

extern CProcessACL g_process_acl;
extern CFileACL g_file_acl;
