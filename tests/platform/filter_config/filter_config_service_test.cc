// The filter configuration service: who may save (the real service binary
// against a peer program, installed or not), what a save leaves behind, and
// what bad requests get.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <dirent.h>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/filter_config/filter_config_service_client.h"
#include "platform/filter_config/filter_configuration_save.h"
#include "platform/filter_config/filter_configuration_store.h"
#include "platform/filter_config/filter_manager_state.h"
#include "platform/filter_config/service/refusal_log_limiter.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/in_process_filter_config_service.h"
#include "tests/support/unix_socket.h"

namespace {

using namespace std::chrono_literals;
using vantorell::mac::FilterConfigurationSave;
using vantorell::mac::FilterConfigurationStore;

// A failed stat gives 0, which matches none of the modes the tests expect, so a missing file fails
// the comparison. The mask keeps the set-id and sticky bits, so 04755 does not pass for 0755.
mode_t ModeOf(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Names come in readdir's order, unsorted, and a directory that cannot be opened reads as empty.
// An exact comparison is therefore stable for at most one expected name.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  return names;
}

// The real orvane-filter-config on a temporary root: the console user is
// seated under the root, the installed application is a root-owned copy of
// the peer program.
class ServiceBinary : public ::testing::Test {
 protected:
  // The order matters: the application copy and the console session must stand before the service
  // starts, and the service must be listening before a test connects. TearDown runs even after a
  // skip or a failed assertion here.
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the service runs as root";
    installed_ = root_ / "Applications/Orvane.app/Contents/MacOS/VantorellMenu";
    ASSERT_EQ(testsupport::RunProgram("/bin/mkdir", {"-p", root_ / "Applications/Orvane.app/Contents/MacOS"}).exit_code, 0);
    ASSERT_EQ(testsupport::RunProgram("/bin/cp", {FILTER_CONFIG_SAVE_PEER_PATH, installed_}).exit_code, 0);
    // Fixes the mode whatever the umask left after cp; the tests start from 0755 and put it back
    // after changing it.
    ASSERT_EQ(::chmod(installed_.c_str(), 0755), 0);
    SeatConsoleUser(::getuid());
    testsupport::SpawnSpec spec;
    spec.args = {FILTER_CONFIG_SERVICE_PATH, "--socket", socket_, "--dir", config_};
    spec.env = std::vector<std::string>{"VANTORELL_ROOT=" + root_.path(), "PATH=/usr/bin:/bin"};
    // Kept in a file because the tests read it back, both as failure text and to count refusals.
    spec.stderr_path = root_ / "service.err";
    spec.close_inherited = true;
    pid_ = testsupport::SpawnChild(spec);
    ASSERT_GT(pid_, 0);
    // The socket's appearance is the sign of readiness. Without this wait the first save could run
    // before the service has bound its path and fail to connect.
    ASSERT_TRUE(testsupport::PollUntil([&] { return ::access(socket_.c_str(), F_OK) == 0; }, 10s))
        << testsupport::ReadFileText(root_ / "service.err");
  }
  // pid_ is still -1 when SetUp skipped or stopped before the spawn, and then there is no child to
  // stop. The service is stopped here, before the members are destroyed and root_ with them.
  void TearDown() override {
    if (pid_ > 0) testsupport::StopChild(pid_, 5s);
  }
  // Rewrites the same session file on each call, so a later call moves the seat instead of adding
  // a second user. Tests do this while the service runs and count on the next connection being
  // judged by the new uid.
  void SeatConsoleUser(uid_t uid) {
    testsupport::RunProgram("/bin/mkdir", {"-p", root_ / "run/systemd/sessions"});
    testsupport::WriteFileText(root_ / "run/systemd/sessions/1",
                               "ACTIVE=1\nREMOTE=0\nCLASS=user\nUID=" + std::to_string(uid) + "\nUSER=someone\n");
  }
  // The peer exits 0 after printing "saved" and 1 after printing an error. With child_sends the
  // exit code is the forked child's, which is 1 once it has printed a reply, whatever that reply
  // says, so the printed text and the absent data file carry the proof there.
  testsupport::RunResult Save(const std::string& peer, const std::string& state, bool child_sends = false) {
    if (child_sends) return testsupport::RunProgram(peer, {"--child-sends", socket_, state});
    return testsupport::RunProgram(peer, {socket_, state});
  }

  // Must stay the first member: the initialisers of socket_ and config_ build their paths from it.
  testsupport::TempDir root_{testsupport::ScratchPath("fcsvc.")};
  std::string socket_ = root_ / "var/run/vantorell/filter-config.sock";
  std::string config_ = root_ / "Library/Preferences/Orvane/NetworkFilter";
  std::string installed_;
  pid_t pid_ = -1;
};

// Refusals run first, while no save has yet been accepted, so the mere existence of the data file
// betrays a peer that got through. The accepted save comes last and shows that the fixture itself
// works, so the refusals are due to what each row changed.
TEST_F(ServiceBinary, OnlyTheInstalledAppOfTheConsoleUserMaySave) {
  const std::string data = config_ + "/vendor_configuration/compiled_state.data";
  struct Case {
    const char* what;
    std::string peer;
    mode_t installed_mode;
    uid_t console_uid;
    const char* answer;
    bool child_sends = false;  // the peer connects, a child it forked writes the save
  };
  // Each row breaks one condition and keeps the others good, so the expected text can come from
  // that check alone. Adding 4242 makes a uid that differs from the test's own.
  const Case refused[] = {
      {"another program", FILTER_CONFIG_SAVE_PEER_PATH, 0755, ::getuid(), "is not the installed VantorellMenu"},
      {"the installed app, but group-writable", installed_, 0775, ::getuid(), "writable by root only (owner 0, mode 0775)"},
      {"the installed app, but not the console user's", installed_, 0755, ::getuid() + 4242, "is not the console user"},
      {"the installed app's connection, written by another process", installed_, 0755, ::getuid(),
       "the request was sent by another process (pid ", true},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    // Mode and seat are both set on each round, so no row inherits the previous row's change. The
    // copy stays executable in both modes used, 0755 and 0775.
    ASSERT_EQ(::chmod(installed_.c_str(), c.installed_mode), 0);
    SeatConsoleUser(c.console_uid);
    const auto result = Save(c.peer, R"({"rules":"refused"})", c.child_sends);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.out.find("not allowed to save the filter configuration: "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(c.answer), std::string::npos) << result.out;
    EXPECT_NE(::access(data.c_str(), F_OK), 0) << "a refused peer wrote the configuration";
  }

  ASSERT_EQ(::chmod(installed_.c_str(), 0755), 0);
  SeatConsoleUser(::getuid());

  // What stands at the installed path and above it: a link there would let
  // the program it points to (any root-owned one) save, and whoever may
  // write a folder on the path may swap the application.
  const std::string contents = root_ / "Applications/Orvane.app/Contents";
  // Lies outside the application folder but under the same root, so a rename moves the program
  // away and back with its owner and mode intact.
  const std::string moved = root_ / "VantorellMenu.real";
  struct Planted {
    const char* what;
    std::string peer;
    // These return void because ASSERT_EQ leaves a function with a plain return. A failure inside
    // ends the lambda, not the test, and the loop goes on to the save.
    std::function<void()> plant;
    std::function<void()> undo;
    std::string answer;
  };
  // In the first row the peer runs from its own path, the very file the link points to, so a
  // service that followed the link would find a match and accept it. The other two rows run the
  // genuine installed copy and spoil just the folder above it.
  const Planted planted[] = {
      {"a link at the installed path to another root-owned program", FILTER_CONFIG_SAVE_PEER_PATH,
       [&] {
         // The program has to move first, since symlink fails with EEXIST while the name is taken.
         ASSERT_EQ(::rename(installed_.c_str(), moved.c_str()), 0);
         ASSERT_EQ(::symlink(FILTER_CONFIG_SAVE_PEER_PATH, installed_.c_str()), 0);
       },
       [&] {
         ASSERT_EQ(::unlink(installed_.c_str()), 0);
         ASSERT_EQ(::rename(moved.c_str(), installed_.c_str()), 0);
       },
       "the installed VantorellMenu at " + installed_ + " is a symbolic link"},
      {"a folder above it owned by another account", installed_,
       [&] { ASSERT_EQ(::chown(contents.c_str(), 12345, 12345), 0); },
       [&] { ASSERT_EQ(::chown(contents.c_str(), 0, 0), 0); },
       "the folder " + contents + " above the installed VantorellMenu is not root-owned and writable by root only (owner 12345, mode 0755)"},
      {"a folder above it that others may write", installed_,
       [&] { ASSERT_EQ(::chmod(contents.c_str(), 0777), 0); },
       [&] { ASSERT_EQ(::chmod(contents.c_str(), 0755), 0); },
       "the folder " + contents + " above the installed VantorellMenu is not root-owned and writable by root only (owner 0, mode 0777)"},
  };
  for (const Planted& c : planted) {
    SCOPED_TRACE(c.what);
    c.plant();
    const auto result = Save(c.peer, R"({"rules":"refused"})");
    // The tree is restored before the result is judged, so the next row starts from an intact
    // installation.
    c.undo();
    EXPECT_EQ(result.exit_code, 1);
    // Prefix and reason are searched for as one string, so the reason must follow the prefix
    // directly, with the exact path, owner and mode.
    EXPECT_NE(result.out.find("not allowed to save the filter configuration: " + c.answer), std::string::npos)
        << result.out;
    EXPECT_NE(::access(data.c_str(), F_OK), 0) << "a refused peer wrote the configuration";
  }

  const auto result = Save(installed_, R"({"rules":"accepted"})");
  EXPECT_EQ(result.exit_code, 0) << result.out << testsupport::ReadFileText(root_ / "service.err");
  EXPECT_EQ(result.out, "saved\n");
  EXPECT_EQ(testsupport::ReadFileText(data), R"({"rules":"accepted"})");
  // Root's, readable by all: the filter and the application read it.
  EXPECT_EQ(ModeOf(data), 0644u);
  EXPECT_EQ(ModeOf(config_ + "/manager.json"), 0644u);
  EXPECT_EQ(ModeOf(config_ + "/vendor_configuration"), 0755u);
  EXPECT_EQ(ModeOf(config_), 0755u);
  // Connecting to a Unix socket on Linux takes write permission on it, so 0666 lets any account
  // connect and be answered. Who may save is decided by the check of the peer, not by this mode.
  EXPECT_EQ(ModeOf(socket_) & 0777, 0666u);
}

// A flood of refused connections from one account leaves a few lines in
// the root service's log, not one per connection.
TEST_F(ServiceBinary, AFloodOfRefusedPeersWritesAFewLines) {
  // The test process connects directly here; with the seat given to uid 4242 it is neither the
  // console user nor the installed program.
  SeatConsoleUser(4242);
  for (int i = 0; i < 200; ++i) {
    // The reply is checked on all 200 rounds: the limit holds back log lines, not answers.
    const std::string reply = testsupport::ExchangeOverUnixSocket(socket_, "{}\n");
    ASSERT_NE(reply.find("not allowed to save"), std::string::npos) << reply;
  }
  const std::string log = testsupport::ReadFileText(root_ / "service.err");
  size_t lines = 0;
  for (size_t at = log.find("refused pid"); at != std::string::npos; at = log.find("refused pid", at + 1)) ++lines;
  // An exact count, which holds as long as the 200 exchanges fit in one window; a new window would
  // admit further lines.
  EXPECT_EQ(lines, vantorell::mac::RefusalLogLimiter::kLinesPerWindow) << log;
}

TEST(RefusalLogLimiter, AFewLinesPerUidPerWindowThenTheCount) {
  using vantorell::mac::RefusalLogLimiter;
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  // The limiter reads the time through this lambda, so time stands still until the test moves now,
  // and the window edges can be hit exactly.
  RefusalLogLimiter limiter([&now] { return now; });
  for (size_t i = 0; i < RefusalLogLimiter::kLinesPerWindow; ++i) EXPECT_EQ(limiter.Admit(1, "a"), "a");
  for (int i = 0; i < 15; ++i) EXPECT_EQ(limiter.Admit(1, "a"), std::nullopt);
  EXPECT_EQ(limiter.Admit(2, "b"), "b") << "each uid has its own budget";
  // One second short of the window's end this uid is still held back, which makes the 16th dropped
  // line after the 15 above.
  now += RefusalLogLimiter::kWindow - 1s;
  EXPECT_EQ(limiter.Admit(1, "a"), std::nullopt);
  // Now exactly kWindow has passed, and that already counts as a new window. The first line
  // carries the tally, 15 + 1 = 16, and the next one is plain again because the tally was reset.
  now += 1s;
  EXPECT_EQ(limiter.Admit(1, "a"), "a (16 more refusals of this uid not logged)");
  EXPECT_EQ(limiter.Admit(1, "a"), "a");
  for (uid_t uid = 100; uid < 100 + RefusalLogLimiter::kMaxPeers; ++uid) limiter.Admit(uid, "x");
  for (int i = 0; i < 20; ++i) limiter.Admit(999999, "y");  // past the tracked uids: one shared budget
  size_t written = 0;
  // Twenty uids not seen before get nothing, since uid 999999 has used up the budget they share
  // with it. With a budget for each, written would be 20.
  for (uid_t uid = 5000; uid < 5020; ++uid) written += limiter.Admit(uid, "z").has_value() ? 1 : 0;
  EXPECT_EQ(written, 0u);
}

// Saves from this test process, accepted by a service that takes the test
// binary for the installed application.
class InProcess : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_FILTER_CONFIG_SERVICE(service_); }
  // Takes the same client call as the peer program, so encoding, socket and reply parsing are all
  // exercised.
  bool Save(const FilterConfigurationSave& save, std::string* error) {
    return vantorell::mac::SaveThroughFilterConfigService(service_.socket_path(), save, error);
  }

  // The socket has a directory of its own, so it never mixes with the saved files. Both
  // directories must be declared before service_, whose initialiser uses them and which is then
  // destroyed first.
  testsupport::TempDir dir_{testsupport::ScratchPath("fcsvc.")};
  testsupport::TempDir run_{testsupport::ScratchPath("fcsvc.")};
  testsupport::InProcessFilterConfigService service_{dir_.path(), run_ / "filter-config.sock"};
};

TEST_F(InProcess, SavesReplaceValuesWholeAndDropRemovedKeys) {
  const std::string a(200000, 'a');
  // The length 7 is given because the text holds a NUL: without it the string would end after the
  // five characters before the NUL. The values differ in size, 200000 against 100007 bytes, and in
  // content, so a mixture equals neither.
  const std::string b = std::string("{\"b\":\0}", 7) + std::string(100000, 'b');
  FilterConfigurationSave save;
  save.state.enabled = true;
  save.state.localized_description = "Orvane";
  save.state.provider = vantorell::mac::FilterProviderFields{};
  save.vendor["compiled_state"] = {true, a};
  save.vendor["note"] = {false, "text value"};
  std::string error;
  ASSERT_TRUE(Save(save, &error)) << error;

  const std::string data = dir_ / "vendor_configuration/compiled_state.data";
  // Reads the directory directly, past the service, so nothing but the way the files are replaced
  // keeps the reader from seeing a partial value.
  FilterConfigurationStore store(dir_.path());
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, torn{0};
  std::thread reader([&] {
    std::string out;
    while (!done.load()) {
      if (store.ReadVendorData("compiled_state", out) == FilterConfigurationStore::ReadStatus::kOk) {
        ++reads;
        if (out != a && out != b) ++torn;
      }
    }
  });
  // Round 0 writes b over the a already saved, and round 39 writes a, so each save changes the
  // value and a is what remains for the check after the loop.
  for (int i = 0; i < 40; ++i) {
    save.vendor["compiled_state"].contents = i % 2 ? a : b;
    ASSERT_TRUE(Save(save, &error)) << error;
  }
  done.store(true);
  reader.join();
  // Without at least one successful read, a torn count of 0 would prove nothing.
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(torn.load(), 0) << "a reader saw a value half written";
  EXPECT_EQ(testsupport::ReadFileText(data), a);

  // An unchanged value is left as it is; a key no longer in the map goes.
  struct stat before{}, after{};
  ASSERT_EQ(::stat(data.c_str(), &before), 0);
  save.vendor.erase("note");
  ASSERT_TRUE(Save(save, &error)) << error;
  ASSERT_EQ(::stat(data.c_str(), &after), 0);
  // A value replaced through a temporary file and a rename would get a new inode; the same number
  // shows that the file was not replaced.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(Entries(dir_ / "vendor_configuration"), std::vector<std::string>{"compiled_state.data"})
      << "a removed key or a temporary file was left behind";

  vantorell::mac::FilterManagerState loaded;
  ASSERT_TRUE(vantorell::mac::LoadFilterManagerState(dir_.path(), &loaded, &error)) << error;
  EXPECT_TRUE(loaded.enabled);
  EXPECT_EQ(loaded.localized_description, std::optional<std::string>("Orvane"));

  // No provider fields: the vendor map goes with them.
  save.state.provider.reset();
  // The map still holds compiled_state here, so the missing provider alone makes the folder go.
  ASSERT_TRUE(Save(save, &error)) << error;
  EXPECT_NE(::access((dir_ / "vendor_configuration").c_str(), F_OK), 0);
}

TEST_F(InProcess, BadRequestsAreAnsweredAndChangeNothing) {
  FilterConfigurationSave good;
  good.state.enabled = true;
  good.state.provider = vantorell::mac::FilterProviderFields{};
  good.vendor["compiled_state"] = {true, "kept"};
  std::string error;
  ASSERT_TRUE(Save(good, &error)) << error;

  // The answers are matched against the raw reply, where quotes inside the error text are escaped:
  // \\\"op\\\" in this source is \"op\" on the wire. The row with the bad key carries well-formed
  // base64, and the last row lacks nothing but its newline, so each fails for the reason named.
  const struct {
    std::string request;
    const char* answer;
  } cases[] = {
      {"not json\n", R"({"ok":false,"error":"bad save: the request is not a JSON object"})"},
      {R"({"op":"erase","state":{},"vendor":{}})" "\n", "unknown request (expected \\\"op\\\":\\\"save\\\")"},
      {R"({"op":"save","vendor":{}})" "\n", "the save has no \\\"state\\\" object"},
      {R"({"op":"save","state":{"enabled":"yes"},"vendor":{}})" "\n",
       "the save's state holds a field of the wrong type"},
      {R"({"op":"save","state":{"provider":{}},"vendor":{"compiled_state":{"is_data":true,"base64":"%%%"}}})" "\n",
       "vendor value \\\"compiled_state\\\" is not {\\\"is_data\\\":bool,\\\"base64\\\":text}"},
      {R"({"op":"save","state":{"provider":{}},"vendor":{"../escape":{"is_data":true,"base64":"eA=="}}})" "\n",
       "invalid vendor key \\\"../escape\\\""},
      {R"({"op":"save","state":{},"vendor":{}})", "request ended without a newline"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const std::string reply = testsupport::ExchangeOverUnixSocket(service_.socket_path(), c.request);
    EXPECT_NE(reply.find(c.answer), std::string::npos) << reply;
    // rfind from position 0 can match at the start alone, so this tests that the reply begins with
    // the failure object.
    EXPECT_EQ(reply.rfind(R"({"ok":false,"error":")", 0), 0u) << reply;
    EXPECT_EQ(testsupport::ReadFileText(dir_ / "vendor_configuration/compiled_state.data"), "kept");
  }
  vantorell::mac::FilterManagerState loaded;
  ASSERT_TRUE(vantorell::mac::LoadFilterManagerState(dir_.path(), &loaded, &error)) << error;
  // Several of the requests carry a state without enabled or provider; had one been applied, these
  // two checks would fail.
  EXPECT_TRUE(loaded.enabled);
  EXPECT_TRUE(loaded.provider.has_value());
}

// A request line is held to the limit where its newline is found, so the
// read that brings the newline cannot carry bytes past the limit in with it:
// a line at the limit is read (and answered for what it says), one byte
// longer is refused for its size. Nothing is written either way.
TEST_F(InProcess, ALineIsHeldToTheLimitWhereItEnds) {
  const size_t limit = vantorell::mac::kMaxFilterConfigRequestBytes;
  // The newline is sent on top of these bytes and does not count towards the limit. The x's are no
  // JSON, so the line at the limit gets the parse error, which proves it was read whole.
  const struct {
    size_t bytes;
    std::string answer;
  } cases[] = {
      {limit, "bad save: the request is not a JSON object"},
      {limit + 1, "request larger than " + std::to_string(limit) + " bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const std::string reply =
        testsupport::ExchangeOverUnixSocket(service_.socket_path(), std::string(c.bytes, 'x') + "\n");
    EXPECT_EQ(reply.rfind(R"({"ok":false,"error":")" + c.answer, 0), 0u) << reply;
    EXPECT_NE(::access((dir_ / "vendor_configuration").c_str(), F_OK), 0) << "nothing written";
  }
}

TEST(FilterConfigServiceClient, SaysWhenNoServiceListens) {
  // The directory exists but holds no socket, so the connection fails with ENOENT, whose text ends
  // the expected message.
  testsupport::TempDir dir(testsupport::ScratchPath("fcsvc."));
  std::string error;
  EXPECT_FALSE(vantorell::mac::SaveThroughFilterConfigService(dir / "none.sock", FilterConfigurationSave{}, &error));
  EXPECT_EQ(error, "filter configuration service not reachable at " + (dir / "none.sock") +
                       ": No such file or directory");
}

}  // namespace
