// The volume table's name for a mounted file system; the record itself is the
// mount lister's (platform/mounts).
#pragma once

#include "platform/mounts/mount_record.h"

namespace vantorell::applist {

using MountRecord = mac::MountRecord;

}  // namespace vantorell::applist
