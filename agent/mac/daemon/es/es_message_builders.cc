/*
 * Turns Endpoint Security messages into FakeEsMessage records, one builder per event type. Most
 * builders run in three steps: Start sets the kind and the caller's identity, the builder fills in
 * the operands, and Finish adds the device numbers, which it picks by that kind. Exec, fork and
 * exit fill their records themselves, because there the acting process and the process described
 * are not simply the same. Text is copied out of the message by length. A builder that gets an
 * incomplete operand path still returns a record, but marks it unresolvable so that the path is
 * not judged as if it were whole.
 */
#include "daemon/es/es_message_builders.h"

#include <functional>

#include "daemon/applist/argv_patterns.h"

namespace vantorell::mac {
namespace {

// The file type sits in the top four bits of the 16-bit mode and has to be compared whole. A
// directory with mode 0x41ED masks to 0x4000, but a socket (0xC000) has that bit set too, so
// testing the single bit would take it for a directory.
constexpr uint32_t kTypeMask = 0xF000;
constexpr uint32_t kTypeDir = 0x4000;
constexpr uint32_t kTypeSymlink = 0xA000;

bool IsDir(const es_file_t* f) { return f != nullptr && (f->stat.st_mode & kTypeMask) == kTypeDir; }
bool IsSymlink(const es_file_t* f) { return f != nullptr && (f->stat.st_mode & kTypeMask) == kTypeSymlink; }
std::string PathOf(const es_file_t* f) { return f ? EsString(f->path) : std::string(); }
// 0 stands for a missing file.
uint64_t DevOf(const es_file_t* f) { return f ? f->stat.st_dev : 0; }

// The kind has to be set here, as Finish relies on it to find the operands' devices.
FakeEsMessage Start(const es_message_t& msg, FakeEsMessage::Kind kind) {
  FakeEsMessage rec;
  rec.kind = kind;
  FillCallerFields(msg, rec);
  return rec;
}

FakeEsMessage Finish(const es_message_t& msg, FakeEsMessage rec) {
  FillOperandDevices(msg, rec);
  return rec;
}

// True when the system gave this operand's path whole: present, not empty,
// not marked cut. A cut path judged as it stands could match no deny that
// the whole path does, so any operand that fails this is unresolved.
bool WholePath(const es_file_t* f) {
  return f != nullptr && f->path.length > 0 && f->path.data != nullptr && !f->path_truncated;
}

// Link and clone: unresolved unless both the source and the target directory
// have whole paths and the new entry a name.
bool TwoOperandUnresolved(const es_file_t* source, const es_file_t* target_dir, const es_string_token_t& name) {
  return !WholePath(source) || !WholePath(target_dir) || name.length == 0 || name.data == nullptr;
}

}  // namespace

std::string EsString(const es_string_token_t& token) {
  // The token is copied by its length, as it need not end in a zero byte. Missing data gives an
  // empty string.
  if (token.length == 0 || token.data == nullptr) return std::string();
  return std::string(token.data, token.length);
}

void FillCallerFields(const es_message_t& msg, FakeEsMessage& rec) {
  const es_process_t* p = msg.process;
  // Without a process the identity fields keep their defaults.
  if (p == nullptr) return;
  rec.pid = static_cast<uint32_t>(audit_token_to_pid(p->audit_token));
  rec.ppid = static_cast<uint32_t>(p->ppid);
  rec.euid = static_cast<uint32_t>(audit_token_to_euid(p->audit_token));
  // The pid version tells two processes apart that had the same pid one after the other, so pid
  // and cookie belong together.
  rec.task_cookie = static_cast<uint32_t>(audit_token_to_pidversion(p->audit_token));
  // The parent's audit token exists from message version 4 on. For older messages the parent
  // fields stay unset, and only ppid names the parent.
  if (msg.version >= 4) {
    rec.parent_pid = static_cast<uint32_t>(audit_token_to_pid(p->parent_audit_token));
    rec.parent_task_cookie = static_cast<uint32_t>(audit_token_to_pidversion(p->parent_audit_token));
  }
  rec.exe_path = PathOf(p->executable);
  // Kept apart from unresolvable, which speaks of the operands: here it is the caller's own path
  // that was cut.
  rec.exe_path_cut = p->executable != nullptr && p->executable->path_truncated;
}

// Gives the devices of the first and second operand, with 0 for one that is missing or that the
// event does not have. The kind chooses which event member is read, so it must match the message's
// real event type. Fork and exit records carry kExec as well and must not be passed through here.
std::pair<uint64_t, uint64_t> OperandDevicesOf(const es_message_t& msg, FakeEsMessage::Kind kind) {
  const es_events_t& e = msg.event;
  switch (kind) {
    case FakeEsMessage::Kind::kExec:
      return {e.exec.target ? DevOf(e.exec.target->executable) : 0, 0};
    case FakeEsMessage::Kind::kOpen:
      return {DevOf(e.open.file), 0};
    case FakeEsMessage::Kind::kUnlink:
      return {DevOf(e.unlink.target), 0};
    case FakeEsMessage::Kind::kTruncate:
      return {DevOf(e.truncate.target), 0};
    case FakeEsMessage::Kind::kRename:
      // A new destination does not exist yet, so its directory's device stands in for it.
      return {DevOf(e.rename.source), DevOf(e.rename.destination_type == ES_DESTINATION_TYPE_NEW_PATH
                                                ? e.rename.destination.new_path.dir
                                                : e.rename.destination.existing_file)};
    case FakeEsMessage::Kind::kMmap:
      return {DevOf(e.mmap.source), 0};
    case FakeEsMessage::Kind::kExchangedata:
      return {DevOf(e.exchangedata.file1), DevOf(e.exchangedata.file2)};
    case FakeEsMessage::Kind::kLink:
      return {DevOf(e.link.source), DevOf(e.link.target_dir)};
    case FakeEsMessage::Kind::kClone:
      return {DevOf(e.clone.source), DevOf(e.clone.target_dir)};
    case FakeEsMessage::Kind::kCreate:
      return {DevOf(e.create.destination_type == ES_DESTINATION_TYPE_NEW_PATH ? e.create.destination.new_path.dir
                                                                             : e.create.destination.existing_file),
              0};
  }
  return {0, 0};
}

void FillOperandDevices(const es_message_t& msg, FakeEsMessage& rec) {
  const auto devs = OperandDevicesOf(msg, rec.kind);
  rec.device = devs.first;
  rec.destination_device = devs.second;
}

// Trailing slashes are dropped before one is added: "/a/b//" and "c" give "/a/b/c", and "/" and
// "c" give "/c". An empty directory also gives "/c", which looks like a real path, so callers have
// to check the directory separately.
std::string JoinEsDirAndName(std::string dir, const std::string& name) {
  while (!dir.empty() && dir.back() == '/') dir.pop_back();
  dir.push_back('/');
  dir += name;
  return dir;
}

uint32_t EsFileModeOrZero(const es_file_t* file) { return file ? file->stat.st_mode : 0; }

FakeEsMessage BuildOpenFakeMessage(const es_message_t& msg) {
  FakeEsMessage rec = Start(msg, FakeEsMessage::Kind::kOpen);
  const es_event_open_t& ev = msg.event.open;
  rec.target_path = PathOf(ev.file);
  rec.unresolvable = !WholePath(ev.file);
  rec.open_flags = static_cast<uint32_t>(ev.fflag);
  // These are the kernel's read and write bits, not the O_RDONLY family, where reading is 0. A
  // value of 3 gives "rw", 2 gives "w" and 1 gives "r"; with neither bit set the result is "r" as
  // well.
  const bool r = (ev.fflag & 1) != 0, w = (ev.fflag & 2) != 0;
  rec.access_mode = r && w ? "rw" : w ? "w" : "r";
  return Finish(msg, std::move(rec));
}

FakeEsMessage BuildUnlinkFakeMessage(const es_message_t& msg) {
  FakeEsMessage rec = Start(msg, FakeEsMessage::Kind::kUnlink);
  rec.target_path = PathOf(msg.event.unlink.target);
  rec.unresolvable = !WholePath(msg.event.unlink.target);
  rec.access_mode = "delete";
  return Finish(msg, std::move(rec));
}

FakeEsMessage BuildTruncateFakeMessage(const es_message_t& msg) {
  FakeEsMessage rec = Start(msg, FakeEsMessage::Kind::kTruncate);
  rec.target_path = PathOf(msg.event.truncate.target);
  rec.unresolvable = !WholePath(msg.event.truncate.target);
  rec.access_mode = "truncate";
  return Finish(msg, std::move(rec));
}

FakeEsMessage BuildMmapFakeMessage(const es_message_t& msg) {
  FakeEsMessage rec = Start(msg, FakeEsMessage::Kind::kMmap);
  const es_event_mmap_t& ev = msg.event.mmap;
  rec.target_path = PathOf(ev.source);
  rec.unresolvable = !WholePath(ev.source);
  rec.mmap_protection = ev.protection;
  rec.mmap_max_protection = ev.max_protection;
  rec.mmap_flags = ev.flags;
  // The mode is the same for every mapping; what was really asked for is in the protection and
  // flag fields above.
  rec.access_mode = "w";
  return Finish(msg, std::move(rec));
}

FakeEsMessage BuildRenameFakeMessage(const es_message_t& msg) {
  FakeEsMessage rec = Start(msg, FakeEsMessage::Kind::kRename);
  const es_event_rename_t& ev = msg.event.rename;
  rec.target_path = PathOf(ev.source);
  rec.src_is_dir = IsDir(ev.source);
  rec.src_is_symlink = IsSymlink(ev.source);
  // More than 1 means the file can also be reached under other names; 0 means there was no source.
  rec.src_link_count = ev.source ? ev.source->stat.st_nlink : 0;
  // The object whose path must be whole: the parent directory for a new path, the replaced file
  // otherwise. The destination goes into rename_destination, not into destination_path as for
  // link, clone and exchangedata.
  const es_file_t* dest_obj = nullptr;
  if (ev.destination_type == ES_DESTINATION_TYPE_NEW_PATH) {
    dest_obj = ev.destination.new_path.dir;
    rec.rename_destination = JoinEsDirAndName(PathOf(dest_obj), EsString(ev.destination.new_path.filename));
    rec.rename_to_new_path = true;
  } else {
    dest_obj = ev.destination.existing_file;
    rec.rename_destination = PathOf(dest_obj);
    rec.rename_to_new_path = false;
    // Set only for an existing destination. For a new path the object is the parent directory,
    // whose type says nothing about the new entry.
    rec.dest_is_dir = IsDir(dest_obj);
    rec.dest_is_symlink = IsSymlink(dest_obj);
  }
  rec.access_mode = "rename";
  // A new path also needs a name: without one the join above yields just the directory with a
  // slash at its end.
  rec.unresolvable = !WholePath(ev.source) || !WholePath(dest_obj) ||
                     (rec.rename_to_new_path && ev.destination.new_path.filename.length == 0);
  return Finish(msg, std::move(rec));
}

FakeEsMessage BuildExchangedataFakeMessage(const es_message_t& msg) {
  FakeEsMessage rec = Start(msg, FakeEsMessage::Kind::kExchangedata);
  const es_event_exchangedata_t& ev = msg.event.exchangedata;
  rec.target_path = PathOf(ev.file1);
  rec.destination_path = PathOf(ev.file2);
  rec.access_mode = "exchangedata";
  // The call swaps the contents of the two files, so both are operands and one incomplete path is
  // enough to leave the event unresolved.
  rec.unresolvable = !WholePath(ev.file1) || !WholePath(ev.file2);
  return Finish(msg, std::move(rec));
}

FakeEsMessage BuildLinkFakeMessage(const es_message_t& msg) {
  FakeEsMessage rec = Start(msg, FakeEsMessage::Kind::kLink);
  const es_event_link_t& ev = msg.event.link;
  rec.target_path = PathOf(ev.source);
  rec.destination_path = JoinEsDirAndName(PathOf(ev.target_dir), EsString(ev.target_filename));
  rec.src_is_dir = IsDir(ev.source);
  rec.src_is_symlink = IsSymlink(ev.source);
  rec.access_mode = "link";
  // The join gives a plausible path even when the directory or the name is missing, so the raw
  // operands are checked and not the joined text.
  rec.unresolvable = TwoOperandUnresolved(ev.source, ev.target_dir, ev.target_filename);
  return Finish(msg, std::move(rec));
}

FakeEsMessage BuildCloneFakeMessage(const es_message_t& msg) {
  FakeEsMessage rec = Start(msg, FakeEsMessage::Kind::kClone);
  const es_event_clone_t& ev = msg.event.clone;
  rec.target_path = PathOf(ev.source);
  rec.destination_path = JoinEsDirAndName(PathOf(ev.target_dir), EsString(ev.target_name));
  rec.src_is_dir = IsDir(ev.source);
  rec.src_is_symlink = IsSymlink(ev.source);
  rec.access_mode = "clone";
  // The same check as for a link; the new entry's name comes from target_name here.
  rec.unresolvable = TwoOperandUnresolved(ev.source, ev.target_dir, ev.target_name);
  return Finish(msg, std::move(rec));
}

FakeEsMessage BuildCreateFakeMessage(const es_message_t& msg) {
  FakeEsMessage rec = Start(msg, FakeEsMessage::Kind::kCreate);
  const es_event_create_t& ev = msg.event.create;
  if (ev.destination_type == ES_DESTINATION_TYPE_NEW_PATH) {
    const es_file_t* dir = ev.destination.new_path.dir;
    const std::string name = EsString(ev.destination.new_path.filename);
    rec.target_path = JoinEsDirAndName(PathOf(dir), name);
    // For a new file this is the mode the caller asked for; for an existing one, below, it is the
    // mode the file already has.
    rec.create_mode = static_cast<uint32_t>(ev.destination.new_path.mode);
    rec.unresolvable = !WholePath(dir) || name.empty();
  } else {
    const es_file_t* f = ev.destination.existing_file;
    rec.target_path = PathOf(f);
    rec.create_mode = EsFileModeOrZero(f);
    rec.unresolvable = !WholePath(f);
  }
  rec.access_mode = "create";
  return Finish(msg, std::move(rec));
}

// Does not use Start, since an exec has two identities: the process before the call and the image
// it becomes. The pid, the user and exe_path come from the caller, while task_cookie, the parent
// fields, the signing data and target_path come from the target. prior_pid and prior_task_cookie
// keep the caller's identity, so that the new image can be tied to the process that was known
// before.
FakeEsMessage BuildExecFakeMessage(const es_message_t& msg) {
  FakeEsMessage rec;
  rec.kind = FakeEsMessage::Kind::kExec;
  const es_process_t* p = msg.process;
  const es_event_exec_t& ev = msg.event.exec;
  const es_process_t* t = ev.target;
  if (p != nullptr) {
    rec.pid = static_cast<uint32_t>(audit_token_to_pid(p->audit_token));
    rec.ppid = static_cast<uint32_t>(p->ppid);
    rec.euid = static_cast<uint32_t>(audit_token_to_euid(p->audit_token));
    rec.exe_path = PathOf(p->executable);
    rec.prior_pid = static_cast<uint32_t>(audit_token_to_pid(p->audit_token));
    rec.prior_task_cookie = static_cast<uint32_t>(audit_token_to_pidversion(p->audit_token));
  }
  if (t != nullptr) {
    rec.task_cookie = static_cast<uint32_t>(audit_token_to_pidversion(t->audit_token));
    rec.target_path = PathOf(t->executable);
    // The new image's path cut (or missing) would be judged as the front
    // of a path that a rule may deny whole.
    rec.unresolvable = !WholePath(t->executable);
    if (msg.version >= 4) {
      rec.parent_pid = static_cast<uint32_t>(audit_token_to_pid(t->parent_audit_token));
      rec.parent_task_cookie = static_cast<uint32_t>(audit_token_to_pidversion(t->parent_audit_token));
    }
    rec.team_id = EsString(t->team_id);
    rec.signing_id = EsString(t->signing_id);
    rec.is_platform_binary = t->is_platform_binary;
    rec.target_euid = static_cast<uint32_t>(audit_token_to_euid(t->audit_token));
  }
  const uint32_t argc = es_exec_arg_count(&ev);
  // Borrows the event by reference, so it is valid only while the message is. It is used up within
  // this call, for the joined text and for the list.
  const std::function<std::string(size_t)> arg_at = [&ev](size_t i) {
    return EsString(es_exec_arg(&ev, static_cast<uint32_t>(i)));
  };
  rec.argv = applist::helpers::JoinArgvText(argc, arg_at);
  applist::helpers::BuildArgvVector(argc, arg_at, rec.argv_list, rec.argv_truncated);
  // Set directly, as this builder does not go through Finish; an exec has one operand, so the
  // second device is 0.
  rec.device = t ? DevOf(t->executable) : 0;
  rec.destination_device = 0;
  return rec;
}

FakeEsMessage BuildForkFakeMessage(const es_message_t& msg) {
  FakeEsMessage rec;
  // The record describes the child, yet it has the exec kind, so the caller has to remember that
  // it came from a fork.
  rec.kind = FakeEsMessage::Kind::kExec;
  const es_process_t* child = msg.event.fork.child;
  if (child != nullptr) {
    rec.pid = static_cast<uint32_t>(audit_token_to_pid(child->audit_token));
    rec.task_cookie = static_cast<uint32_t>(audit_token_to_pidversion(child->audit_token));
    rec.exe_path = PathOf(child->executable);
  }
  if (msg.process != nullptr) {
    // The forking process is the parent, so ppid and parent_pid are equal. Its cookie comes from
    // its own token and needs no check of the message version.
    rec.ppid = static_cast<uint32_t>(audit_token_to_pid(msg.process->audit_token));
    rec.parent_pid = rec.ppid;
    rec.parent_task_cookie = static_cast<uint32_t>(audit_token_to_pidversion(msg.process->audit_token));
  }
  return rec;
}

// Fills in only the pid and the cookie, enough to find the process that ended; all else but the
// kind keeps its default.
FakeEsMessage BuildExitFakeMessage(const es_message_t& msg) {
  FakeEsMessage rec;
  rec.kind = FakeEsMessage::Kind::kExec;
  if (msg.process != nullptr) {
    rec.pid = static_cast<uint32_t>(audit_token_to_pid(msg.process->audit_token));
    rec.task_cookie = static_cast<uint32_t>(audit_token_to_pidversion(msg.process->audit_token));
  }
  return rec;
}

ExecResponseSpec MakeExecResponseSpec(const applist::AppListExecResult& result) {
  // Every decision other than kDeny lets the exec go ahead. Whether the answer may be cached is
  // taken over from the result unchanged.
  return ExecResponseSpec{result.decision == EsfDecision::kDeny, result.cacheable};
}

}  // namespace vantorell::mac
