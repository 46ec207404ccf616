// Decoding of Endpoint Security messages into FakeEsMessage records.
#include <gtest/gtest.h>

#include "daemon/es/es_config.h"
#include "daemon/es/es_message_builders.h"
#include "platform/endpoint_security/simulated_kernel.h"

namespace vantorell::mac {
namespace {

// Caller shared by the tests that follow: pid 42 at pidversion 7, parent 40 at pidversion 6. The
// numbers differ from one another, and ppid (1) differs from parent_pid (40), so a builder that
// copies the wrong field fails on a visible value.
EsMessageSpec Base(es_event_type_t type) {
  EsMessageSpec s;
  s.type = type;
  s.process.pid = 42;
  s.process.pidversion = 7;
  s.process.ppid = 1;
  s.process.euid = 501;
  s.process.exe = "/usr/bin/agent";
  s.process.parent_pid = 40;
  s.process.parent_pidversion = 6;
  return s;
}

// Trailing slashes collapse into one before the name goes on, and the root keeps its single slash.
// An empty name still leaves the slash, which is why a create with no name below ends in "/d/".
TEST(MessageBuilders, JoinDirAndName) {
  EXPECT_EQ(JoinEsDirAndName("/", "a"), "/a");
  EXPECT_EQ(JoinEsDirAndName("/tmp//", "b"), "/tmp/b");
  EXPECT_EQ(JoinEsDirAndName("/tmp", ""), "/tmp/");
}

TEST(MessageBuilders, OpenAccessModesAndCallerBlock) {
  const struct {
    int32_t flags;
    // Bits 1 and 2 of the flags decide the mode: both give "rw", 2 alone "w", anything else "r",
    // including 0. 0x202 shows that a further bit does not change the mode, while open_flags still
    // keeps the full value.
    const char* mode;
  } cases[] = {{3, "rw"}, {2, "w"}, {1, "r"}, {0, "r"}, {0x202, "w"}};
  for (const auto& c : cases) {
    EsMessageSpec s = Base(ES_EVENT_TYPE_AUTH_OPEN);
    s.fflag = c.flags;
    // Positional fields: path, path-truncated flag, mode, device and, where given, link count.
    s.file = EsFileSpec{"/tmp/f", false, 0100644, 9};
    OwnedEsMessage m(s);
    const FakeEsMessage rec = BuildOpenFakeMessage(*m.get());
    EXPECT_EQ(rec.access_mode, c.mode) << c.flags;
    EXPECT_EQ(rec.open_flags, static_cast<uint32_t>(c.flags));
    EXPECT_EQ(rec.kind, FakeEsMessage::Kind::kOpen);
    EXPECT_EQ(rec.pid, 42u);
    // The cookie is the pidversion, which tells apart two processes or images that share a pid.
    EXPECT_EQ(rec.task_cookie, 7u);
    EXPECT_EQ(rec.euid, 501u);
    EXPECT_EQ(rec.parent_pid, 40u);
    EXPECT_EQ(rec.parent_task_cookie, 6u);
    EXPECT_EQ(rec.exe_path, "/usr/bin/agent");
    EXPECT_EQ(rec.target_path, "/tmp/f");
    EXPECT_EQ(rec.device, 9u);
    // The builder leaves the hash empty.
    EXPECT_TRUE(rec.target_sha256.empty());
  }
}

TEST(MessageBuilders, RenameDestinations) {
  EsMessageSpec onto_dir = Base(ES_EVENT_TYPE_AUTH_RENAME);
  // The destination already exists, so its path is used as it stands with no name joined on.
  // Source and destination carry different devices (1 and 2) to show that both reach the record.
  onto_dir.file = EsFileSpec{"/src", false, 0100644, 1, 3};
  onto_dir.file2 = EsFileSpec{"/existing", false, 040755, 2};
  OwnedEsMessage a(onto_dir);
  FakeEsMessage rec = BuildRenameFakeMessage(*a.get());
  EXPECT_FALSE(rec.rename_to_new_path);
  EXPECT_TRUE(rec.dest_is_dir);
  EXPECT_EQ(rec.rename_destination, "/existing");
  EXPECT_EQ(rec.src_link_count, 3u);
  EXPECT_EQ(rec.device, 1u);
  EXPECT_EQ(rec.destination_device, 2u);
  EXPECT_FALSE(rec.unresolvable);

  EsMessageSpec to_new = Base(ES_EVENT_TYPE_AUTH_RENAME);
  to_new.file = EsFileSpec{"/src"};
  // Here the directory is just the parent of the new name, so dest_is_dir stays false although the
  // spec has a directory mode.
  to_new.file2 = EsFileSpec{"/dir/", false, 040755};
  to_new.dest_type = ES_DESTINATION_TYPE_NEW_PATH;
  to_new.name = "n";
  OwnedEsMessage b(to_new);
  rec = BuildRenameFakeMessage(*b.get());
  EXPECT_TRUE(rec.rename_to_new_path);
  EXPECT_FALSE(rec.dest_is_dir);
  EXPECT_EQ(rec.rename_destination, "/dir/n");
  EXPECT_EQ(rec.access_mode, "rename");

  // With no destination file at all the record is marked unresolvable.
  EsMessageSpec missing = Base(ES_EVENT_TYPE_AUTH_RENAME);
  missing.file = EsFileSpec{"/src"};
  OwnedEsMessage c(missing);
  EXPECT_TRUE(BuildRenameFakeMessage(*c.get()).unresolvable);
}

TEST(MessageBuilders, LinkAndCloneUnresolvedPaths) {
  const struct {
    // One truncated path, or a missing destination directory, is enough to make the record
    // unresolvable. Link and clone must agree on all four rows.
    bool source_truncated;
    bool dir_truncated;
    bool dir_present;
    bool unresolved;
  } cases[] = {{true, false, true, true}, {false, true, true, true}, {false, false, true, false},
               {false, false, false, true}};
  for (es_event_type_t type : {ES_EVENT_TYPE_AUTH_LINK, ES_EVENT_TYPE_AUTH_CLONE}) {
    for (const auto& c : cases) {
      EsMessageSpec s = Base(type);
      s.file = EsFileSpec{"/src", c.source_truncated};
      if (c.dir_present) s.file2 = EsFileSpec{"/dst", c.dir_truncated, 040755};
      s.name = "copy";
      OwnedEsMessage m(s);
      const FakeEsMessage rec = type == ES_EVENT_TYPE_AUTH_LINK ? BuildLinkFakeMessage(*m.get())
                                                                : BuildCloneFakeMessage(*m.get());
      EXPECT_EQ(rec.unresolvable, c.unresolved) << type << " " << c.source_truncated << c.dir_truncated;
      // A truncated directory path is still joined with the name, so destination_path is filled
      // even when the record is unresolvable.
      if (c.dir_present) {
        EXPECT_EQ(rec.destination_path, "/dst/copy");
      }
    }
  }
}

TEST(MessageBuilders, CreateNewAndExisting) {
  EsMessageSpec s = Base(ES_EVENT_TYPE_AUTH_CREATE);
  s.dest_type = ES_DESTINATION_TYPE_NEW_PATH;
  s.file2 = EsFileSpec{"/d", false, 040755, 4};
  // A new path without a name cannot be resolved. Mode and device still come through: 0600 from
  // the create request, 4 from the directory.
  s.name = "";
  s.create_mode = 0600;
  OwnedEsMessage m(s);
  FakeEsMessage rec = BuildCreateFakeMessage(*m.get());
  EXPECT_TRUE(rec.unresolvable);
  EXPECT_EQ(rec.target_path, "/d/");
  EXPECT_EQ(rec.create_mode, 0600u);
  EXPECT_EQ(rec.device, 4u);

  // For an existing file the mode is the file's own, file-type bits included, not create_mode.
  EsMessageSpec e = Base(ES_EVENT_TYPE_AUTH_CREATE);
  e.file = EsFileSpec{"/d/x", false, 0100640, 5};
  OwnedEsMessage n(e);
  rec = BuildCreateFakeMessage(*n.get());
  EXPECT_FALSE(rec.unresolvable);
  EXPECT_EQ(rec.target_path, "/d/x");
  EXPECT_EQ(rec.create_mode, 0100640u);
}

TEST(MessageBuilders, ExecRecord) {
  EsMessageSpec s = Base(ES_EVENT_TYPE_AUTH_EXEC);
  // An exec message holds two identities of one process: the caller before the exec (pidversion 7)
  // and the target after it (pidversion 8). The record's main identity is the target's, and the
  // caller's goes into the prior_ fields.
  s.target = EsProcessSpec{};
  s.target->pid = 42;
  s.target->pidversion = 8;
  s.target->euid = 0;
  s.target->exe = "/usr/bin/git";
  s.target->exe_dev = 11;
  s.target->team_id = "T";
  s.target->parent_pid = 41;
  s.target->parent_pidversion = 5;
  s.args.assign(30, std::string(9, 'a'));  // 30 * 10 bytes joined
  OwnedEsMessage m(s);
  FakeEsMessage rec = BuildExecFakeMessage(*m.get());
  // The joined string is cut at 256 bytes, but argv_list keeps all 30 entries and argv_truncated
  // stays false, so that flag does not report this cut.
  EXPECT_EQ(rec.argv.size(), 256u);
  EXPECT_EQ(rec.argv_list.size(), 30u);
  EXPECT_FALSE(rec.argv_truncated);
  EXPECT_EQ(rec.task_cookie, 8u);
  // exe_path remains the program that called exec; the new program is target_path.
  EXPECT_EQ(rec.exe_path, "/usr/bin/agent");
  EXPECT_EQ(rec.target_path, "/usr/bin/git");
  EXPECT_EQ(rec.parent_pid, 41u);
  EXPECT_EQ(rec.parent_task_cookie, 5u);
  EXPECT_EQ(rec.prior_pid, 42u);
  EXPECT_EQ(rec.prior_task_cookie, 7u);
  EXPECT_EQ(rec.team_id, "T");
  EXPECT_EQ(rec.device, 11u);

  s.args.clear();
  s.version = 3;  // parent identity only from version 4 on
  OwnedEsMessage old(s);
  rec = BuildExecFakeMessage(*old.get());
  EXPECT_EQ(rec.argv, "");
  EXPECT_EQ(rec.parent_pid, 0u);
  EXPECT_EQ(rec.parent_task_cookie, 0u);
  // The same version rule holds for the caller block of other events: version 3 gives parent pid 0
  // although the spec names 40.
  OwnedEsMessage old_open([&] {
    EsMessageSpec o = Base(ES_EVENT_TYPE_AUTH_OPEN);
    o.version = 3;
    return o;
  }());
  EXPECT_EQ(BuildOpenFakeMessage(*old_open.get()).parent_pid, 0u);
}

TEST(EsConfig, SubscriptionAndMuteLists) {
  // Order matters, as the vectors are compared element by element. The mute list is the same
  // sequence without its first entry, 0, which is AUTH_EXEC.
  const std::vector<es_event_type_t> expected = {0, 1, 8, 6, 40, 3, 80, 42, 60, 44, 15, 11};
  EXPECT_EQ(ProductionEsEventTypes(), expected);
  std::vector<es_event_type_t> mute(expected.begin() + 1, expected.end());
  EXPECT_EQ(UntrackedMuteEventTypes(), mute);
  EXPECT_STREQ(EventSeqName(ES_EVENT_TYPE_AUTH_EXCHANGEDATA), "AUTH_EXCHANGEDATA");
  // A type outside the list has no name and yields null, so callers must check before using the
  // result.
  EXPECT_EQ(EventSeqName(7), nullptr);
  EXPECT_EQ(BuildProductionEsConfig(nullptr), 1);
}

}  // namespace
}  // namespace vantorell::mac
