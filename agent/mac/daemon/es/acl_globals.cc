/*
 * Holds the single definition of each access-control list that acl_globals.h declares.
 */
#include "daemon/es/acl_globals.h"

CProcessACL g_process_acl;
CFileACL g_file_acl;
