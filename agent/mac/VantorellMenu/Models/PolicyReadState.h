// How far the application has got with reading the daemon's local policy:
// not yet (no answer so far), unreadable (the daemon refused to send it), or
// read. Only the read state has rules to show, test, export or edit.
#pragma once

namespace vantorell::menu {

enum class PolicyReadState { notRead, unreadable, read };

}  // namespace vantorell::menu
