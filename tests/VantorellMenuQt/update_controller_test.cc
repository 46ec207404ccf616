// The update controller end to end: the cached offer, the download from the
// fake HTTPS server, the shared verifier's spctl form over pinned test keys,
// the shared unpacker's pkgutil --expand, staging and the installer hand-off.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCryptographicHash>
#include <QLabel>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <regex>
#include <thread>

#include "VantorellMenu/Preferences/PreferencesStore.h"
#include "VantorellMenu/Updates/UpdateController.h"
#include "VantorellMenu/Updates/UpdateSnoozeStore.h"
#include "VantorellMenu/Utilities/AppLog.h"
#include "VantorellMenu/ViewModels/AppUpdates.h"
#include "VantorellMenu/ViewModels/ManualUpdateCheck.h"
#include "VantorellMenu/ViewModels/StatusViewModel.h"
#include "VantorellMenu/ViewModels/UpdateOfferModel.h"
#include "VantorellMenu/Views/Composites/UpdateBanner.h"
#include "VantorellMenu/Views/Popover/PopoverWindow.h"
#include "VantorellMenu/Views/Settings/SettingsServices.h"
#include "platform/fsroot/root_path.h"
#include "platform/package_signature/package_verifier.h"
#include "support/DaemonScene.h"
#include "support/LogLines.h"
#include "tests/support/fake_https_server.h"
#include "tests/support/fake_https_server_suite.h"
#include "tests/support/files.h"
#include "tests/support/package_builder/package_builder.h"
#include "tests/support/scoped_env.h"

namespace vantorell::menu {
namespace {

namespace fs = std::filesystem;
using testsupport::FakeAnswer;
using Kind = UpdateDownloadError::Kind;

// Gives lower-case hex, the form used both for the offer's pkg_sha256 and for predicting the
// staged file's name.
std::string Sha256Of(const std::string& bytes) {
  return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256).toHex().toStdString();
}

// The error_code overload yields an empty list for a folder that cannot be opened, so the
// emptiness checks below also hold when the folder was never created.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  return names;
}

// How an installer run ended, as the controller's runner reports it.
ChildProcessRun Exited(int status) {
  ChildProcessRun run;
  run.started = true;
  run.exitStatus = status;
  return run;
}

// The shebang and the execute bits let the verifier launch the file as a program of its own.
void WriteScript(const std::string& path, const std::string& body) {
  testsupport::WriteFileText(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
}

using testing::LogLines;

// Each test gets its own temporary root and signing key, with the server coming from the base
// suite. Offer scripts the server and writes the cache, Deps builds a controller's collaborators
// over the same root, and RefusalOf turns a refused download into its kind. The lambdas in Deps
// capture the fixture, so a test can change daemonSays_ after the controller exists and the next
// call sees it.
class UpdateFlow : public testsupport::FakeHttpsServerSuite {
 protected:
  void SetUp() override {
    FakeHttpsServerSuite::SetUp();
    // A fatal assertion in the base SetUp returns from that function alone, so it has to be
    // checked here before going on.
    if (HasFatalFailure()) return;
    key_ = testsupport::GenerateSigningKey("upd-test", "Brantova", "Q8MD4T7HXN");
    testsupport::PinKey(root_ / "keys", key_);
    // With exec the tool takes the shell's place, so its exit status and output reach the verifier
    // unchanged, and the quoted "$@" keeps each argument whole.
    WriteScript(root_ / "spctl", std::string("exec ") + ORVANE_PKGVERIFY_BIN + " --keys " + (root_ / "keys") + " \"$@\"\n");
    fs::create_directories(root_ / "tmp");
  }

  // The same version goes into the package and its bundle payload. Without a key the package is
  // signed with the pinned one; passing another makes a well-formed package from an unpinned
  // signer.
  std::string Package(const std::string& version, const testsupport::SigningKey* key = nullptr) {
    testsupport::PackageContents spec;
    spec.identifier = "com.brantova.orvane.personal";
    spec.version = version;
    spec.payload = testsupport::BundlePayload(version);
    return testsupport::BuildPackage(spec, key ? *key : key_);
  }

  // Serves `bytes` and offers them in the cache as `latest`.
  PersonalUpdateInfo Offer(const std::string& bytes, const std::string& latest = "2.0.0",
                           const std::string& minMacOS = "14.0", std::string cachePath = {}) {
    // EXPECT is used because a function that returns a value cannot use ASSERT. The digest is
    // taken from `bytes` as passed, so a test can script other bytes afterwards to provoke a
    // mismatch.
    EXPECT_TRUE(server_->Script("/dl/vantorell.pkg", {FakeAnswer(200, bytes)}));
    const std::string offer = R"({"pkg_url":"https://brantova.com/dl/vantorell.pkg","pkg_sha256":")" +
                              Sha256Of(bytes) + R"(","min_macos_version":")" + minMacOS +
                              R"(","team_id":"Q8MD4T7HXN"})";
    // The fallback is chosen here because a default argument cannot name the member root_.
    if (cachePath.empty()) cachePath = root_ / "cache.json";
    testsupport::WriteFileText(cachePath, R"({"schema_version":1,"latest_version":")" + latest +
                                                         R"(","personal_update":)" + offer + "}");
    // Decoded from the same text that was put in the cache, so the returned info matches what a
    // check of that cache reads.
    return PersonalUpdateInfo::decode(offer);
  }

  // The fake server stands in for the maker's host.
  CurlPkgDownloader::Route ToServer() const { return {"127.0.0.1", server_->port()}; }

  // Every path lies under the test's root. The running version 1.4.0 makes 2.0.0 an update, and
  // macOS 14.4.1 meets a minimum of 14.0 but not one of 15.0.
  UpdateController::Deps Deps() {
    UpdateController::Deps d;
    d.stagingDir = root_ / "home/Library/Caches/com.brantova.orvane.menu/updates";
    d.session = std::make_shared<CurlPkgDownloader>(root_ / "downloads", server_->ca_file(), 10, ToServer());
    d.statusFetcher = [this] { return daemonSays_; };
    d.signatureVerifier = std::make_shared<RealPkgSignatureVerifier>(root_ / "spctl");
    d.cachePath = root_ / "cache.json";
    d.runningAppVersionOverride = "1.4.0";
    d.systemMacOSVersion = [] { return std::string("14.4.1"); };
    d.pkgutilPath = ORVANE_PKGUTIL_BIN;
    d.tempDir = root_ / "tmp";
    // Records the command instead of launching it and reports a clean exit at once, which the
    // controller sees as the installer returning while the menu is still running.
    d.processRunner = [this](const std::vector<std::string>& argv) {
      installerRuns_.push_back(argv);
      return Exited(0);
    };
    return d;
  }

  // Catches the controller's own error type; any other exception escapes and fails the test.
  // `message` is written only on refusal.
  Kind RefusalOf(UpdateController& controller, const PersonalUpdateInfo& info, const std::string& version,
                 std::string* message = nullptr) {
    try {
      controller.downloadAndVerify(info, version);
    } catch (const UpdateDownloadError& e) {
      if (message) *message = e.message;
      return e.kind;
    }
    ADD_FAILURE() << "accepted";
    // Just a value to return: the failure has already been recorded, and no test here expects
    // ioError.
    return Kind::ioError;
  }

  testsupport::TempDir root_;
  testsupport::SigningKey key_;
  // Three answers are possible: true lets updates run, false means they are switched off, and
  // nullopt stands for a daemon that gave no answer.
  std::optional<bool> daemonSays_ = true;
  std::vector<std::vector<std::string>> installerRuns_;
};

TEST_F(UpdateFlow, StagesAGoodPackageAndHandsItToTheInstaller) {
  const std::string pkg = Package("2.0.0");
  const PersonalUpdateInfo info = Offer(pkg);
  UpdateController controller(Deps());
  PreferencesStore prefs(root_ / "prefs.json");
  UpdateSnoozeStore snooze(prefs);

  auto pending = controller.checkForUpdate(snooze, true, 0);
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->offer.kind, PendingUpdateOffer::Kind::actionable);
  EXPECT_EQ(pending->offer.advertisedVersion, "2.0.0");
  EXPECT_EQ(controller.manualCheckResult().kind, ManualCheckResult::Kind::available);

  const std::string staged = controller.downloadAndVerify(pending->info, "2.0.0");
  // The name carries twelve hex digits and comes from the package's digest, so the same bytes are
  // staged under the same name each time.
  EXPECT_TRUE(std::regex_search(staged, std::regex("/updates/vantorell-personal-[0-9a-f]{12}\\.pkg$"))) << staged;
  EXPECT_EQ(testsupport::ReadFileText(staged), pkg);
  // Once staged, no copy may be left in the download folder.
  EXPECT_TRUE(Entries(root_ / "downloads").empty());
  EXPECT_TRUE(Entries(root_ / "tmp").empty());  // the private ver- folders are gone

  LogLines log;
  controller.triggerInstall(staged, "2.0.0");
  ASSERT_EQ(installerRuns_.size(), 1u);
  // `open -W` returns when the opened application has quit, so a return with the menu still
  // running is logged as a cancelled install.
  EXPECT_EQ(installerRuns_[0], (std::vector<std::string>{BundledToolPath("orvane-open"), "-W", staged}));
  EXPECT_TRUE(log.has("UpdateController: Installer.app returned but menu still alive — assuming user cancelled"));

  // Changed on disk after staging: refused before any installer opens.
  testsupport::WriteFileText(staged, pkg + "x");
  // The path is the same but the file is one byte longer. The run count staying at 1 shows that
  // the signature is checked again here, before the runner is called.
  controller.triggerInstall(staged, "2.0.0");
  EXPECT_EQ(installerRuns_.size(), 1u);
  EXPECT_TRUE(log.has("UpdateController: pre-install signature re-verify FAILED: Gatekeeper rejected the pkg"));

  // Snoozed: the automatic check is silent, the manual one still answers.
  snooze.snooze(info.pkgSHA256, "2.0.0", 24);
  // Asked at the present time, which falls within the snooze just set for this digest and version.
  EXPECT_FALSE(controller.checkForUpdate(snooze, true, UpdateSnoozeStore::wallClockSince2001()));
  EXPECT_FALSE(controller.checkForUpdate(UpdateSnoozeStore(prefs), false, 0));
  // This call takes no snooze store, which is why a snoozed offer is still reported as available.
  EXPECT_EQ(controller.manualCheckResult().kind, ManualCheckResult::Kind::available);
}

// The shipped `open -W` stand-in, run as the application runs it: it records
// in the running user's own logs folder, and when it cannot, the controller
// says why instead of taking the failure for a cancelled install.
TEST_F(UpdateFlow, TheInstallerStandInRecordsInTheUsersLogsAndItsFailureIsLogged) {
  // Both variables are set before any path is worked out and stay set for the whole test, because
  // the tool is started later as a child process and inherits them.
  const testsupport::ScopedEnv systemRoot("VANTORELL_ROOT", root_ / "system");
  const testsupport::ScopedEnv home("HOME", root_ / "home");
  const std::string record = vantorell::mac::UserHomeFolder() + "/Library/Logs/Orvane/orvane-open.log";
  const PersonalUpdateInfo info = Offer(Package("2.0.0"));
  UpdateController::Deps deps = Deps();
  deps.processRunner = nullptr;  // the real tool
  UpdateController controller(std::move(deps));
  const std::string staged = controller.downloadAndVerify(info, "2.0.0");

  {
    // This log has a scope of its own, so the last check below looks at lines from the failing run
    // and not at this run's "assuming user cancelled".
    LogLines log;
    controller.triggerInstall(staged, "2.0.0");
    EXPECT_EQ(testsupport::ReadFileText(record), staged + "\n");
    EXPECT_TRUE(log.has("assuming user cancelled"));
  }
  // The file has to go first, since a directory cannot be created where a regular file stands.
  fs::remove(record);
  fs::create_directories(record);  // a folder where the record goes: the tool cannot write it
  LogLines log;
  controller.triggerInstall(staged, "2.0.0");
  // Matched up to the colon only, because the reason after it is left open by this check.
  EXPECT_TRUE(log.has("UpdateController: open -W exited with status 1: orvane-open: cannot record " + staged + " in " +
                      record + ": "));
  EXPECT_FALSE(log.has("assuming user cancelled"));
}

TEST_F(UpdateFlow, RefusesForeignChangedOrMislabelledPackagesAndKeepsNothing) {
  // The stranger claims the same team ID but its key is never pinned, so the refusal has to come
  // from the key and not from the team text.
  const auto stranger = testsupport::GenerateSigningKey("stranger", "Someone", "Q8MD4T7HXN");
  UpdateController controller(Deps());
  std::string message;

  // The digest matches, as Offer takes it from these very bytes, so the signature is what gets
  // refused.
  PersonalUpdateInfo info = Offer(Package("2.0.0", &stranger));
  EXPECT_EQ(RefusalOf(controller, info, "2.0.0", &message), Kind::signatureInvalid);
  EXPECT_EQ(message.rfind("Gatekeeper rejected the pkg (spctl exit 1): ", 0), 0u) << message;

  // Signed with the pinned key and matching its digest, this package differs only in its version.
  // The comparison is exact: "2.0" does not pass for "2.0.0".
  info = Offer(Package("2.0"));
  EXPECT_EQ(RefusalOf(controller, info, "2.0.0", &message), Kind::signatureInvalid);
  EXPECT_EQ(message, "advertised version mismatch with pkg: advertised=2.0.0, pkg=2.0");

  std::string changed = Package("2.0.0");
  info = Offer(changed);
  // One flipped bit keeps the length while `info` still holds the digest of the unchanged bytes.
  // The change would spoil the signature as well, so sha256Mismatch shows that the digest is
  // compared first.
  changed[changed.size() / 2] ^= 1;
  ASSERT_TRUE(server_->Script("/dl/vantorell.pkg", {FakeAnswer(200, changed)}));
  EXPECT_EQ(RefusalOf(controller, info, "2.0.0"), Kind::sha256Mismatch);

  EXPECT_TRUE(Entries(root_ / "downloads").empty());
  EXPECT_TRUE(Entries(Deps().stagingDir).empty());
  EXPECT_TRUE(Entries(root_ / "tmp").empty());
}

TEST_F(UpdateFlow, RefusesBeforeDownloadingWhenTheMacOrTheDaemonSaysNo) {
  // The offer asks for 15.0 while the Mac reports 14.4.1.
  const PersonalUpdateInfo info = Offer(Package("2.0.0"), "2.0.0", "15.0");
  UpdateController controller(Deps());
  PreferencesStore prefs(root_ / "prefs.json");
  auto pending = controller.checkForUpdate(UpdateSnoozeStore(prefs), true, 0);
  ASSERT_TRUE(pending);
  // A Mac that is too old still gets an offer, of the kind that names the macOS it needs, rather
  // than silence.
  EXPECT_EQ(pending->offer, (PendingUpdateOffer{PendingUpdateOffer::Kind::macOSRequired, "2.0.0", "15.0"}));
  EXPECT_EQ(controller.manualCheckResult().kind, ManualCheckResult::Kind::needsMacOS);
  // Written out instead of using RefusalOf because the required and running versions in the error
  // are checked too.
  try {
    controller.downloadAndVerify(info, "2.0.0");
    ADD_FAILURE();
  } catch (const UpdateDownloadError& e) {
    EXPECT_EQ(e.kind, Kind::macOSTooOld);
    EXPECT_EQ(e.required, "15.0");
    EXPECT_EQ(e.running, "14.4.1");
  }
  // The offer still demands 15.0, so getting killSwitchOff and then daemonUnreachable shows that
  // the daemon's answer is weighed before the macOS version.
  daemonSays_ = false;
  EXPECT_EQ(RefusalOf(controller, info, "2.0.0"), Kind::killSwitchOff);
  daemonSays_ = std::nullopt;
  EXPECT_EQ(RefusalOf(controller, info, "2.0.0"), Kind::daemonUnreachable);
  // None of the three refusals may have reached the server.
  EXPECT_TRUE(server_->Requests("/dl/vantorell.pkg").empty());
}

TEST_F(UpdateFlow, OneDownloadAtATime) {
  const std::string pkg = Package("2.0.0");
  const PersonalUpdateInfo info = Offer(pkg);
  FakeAnswer held(200, pkg);
  // A held answer keeps the first download open for as long as the test needs it.
  held.hold = true;
  ASSERT_TRUE(server_->Script("/dl/vantorell.pkg", {held}));
  UpdateController controller(Deps());
  std::string staged;
  // An exception leaving a thread's function would end the whole process, so it is turned into a
  // test failure here.
  std::thread first([&] {
    try {
      staged = controller.downloadAndVerify(info, "2.0.0");
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  });
  // Waiting for the request makes certain that the first call is inside its download; otherwise
  // the second call could get in first.
  ASSERT_TRUE(server_->WaitForRequests("/dl/vantorell.pkg", 1, std::chrono::seconds(20)));
  EXPECT_EQ(RefusalOf(controller, info, "2.0.0"), Kind::alreadyDownloading);
  // Scripting the path again lets the first download finish, so this must come after the refusal
  // has been seen.
  ASSERT_TRUE(server_->Script("/dl/vantorell.pkg", {FakeAnswer(200, pkg)}));
  // The join also makes `staged` ready to read on this thread.
  first.join();
  EXPECT_FALSE(staged.empty());
  EXPECT_EQ(controller.downloadAndVerify(info, "2.0.0"), staged);  // runs again, same name
  // Two runs leave one file, because the second staged the same bytes under the same name.
  EXPECT_EQ(Entries(Deps().stagingDir).size(), 1u);
}

// Install Now pressed again while the first install still waits for its
// download, through the wiring the popover's banner uses: the worker runs one
// task at a time, so the refusal must come before the second is queued.
TEST_F(UpdateFlow, ASecondInstallNowWhileOneIsUnderWayIsRefused) {
  const std::string pkg = Package("2.0.0");
  const PersonalUpdateInfo info = Offer(pkg);
  FakeAnswer held(200, pkg);
  held.hold = true;
  ASSERT_TRUE(server_->Script("/dl/vantorell.pkg", {held}));
  // The runner is called on the worker's thread while the test polls the count from its own, so
  // both go through this lock.
  std::mutex mu;
  int installs = 0;
  UpdateController::Deps deps = Deps();
  deps.processRunner = [&](const std::vector<std::string>&) {
    std::lock_guard<std::mutex> lock(mu);
    ++installs;
    return Exited(0);
  };
  auto installsSoFar = [&] {
    std::lock_guard<std::mutex> lock(mu);
    return installs;
  };
  UpdateController controller(std::move(deps));
  // The offer is put together by hand, so no cache check takes part in this test.
  const UpdateController::PendingUpdate offer{{PendingUpdateOffer::Kind::actionable, "2.0.0", {}}, info};
  const UpdateOfferModel::Deps wiring = UpdateOfferModel::controllerDeps(controller);
  LogLines log;

  wiring.install(offer, {});
  ASSERT_TRUE(server_->WaitForRequests("/dl/vantorell.pkg", 1, std::chrono::seconds(20)));
  wiring.install(offer, {});
  // Checked without waiting: the refusal has to be logged before install returns, not later by the
  // queued task.
  EXPECT_TRUE(log.has("UpdateBanner onInstall: download/verify failed: a download is already running"));
  ASSERT_TRUE(server_->Script("/dl/vantorell.pkg", {FakeAnswer(200, pkg)}));
  ASSERT_TRUE(testing::WaitFor([&] { return installsSoFar() == 1; }, std::chrono::seconds(20)));

  // Once the first has ended, a press runs again.
  ASSERT_TRUE(testing::WaitFor(
      [&] {
        // The count reaches 1 before the first task has quite ended, so an early press may still
        // be refused. Pressing repeats until a second request arrives.
        wiring.install(offer, {});
        return server_->Requests("/dl/vantorell.pkg").size() >= 2;
      },
      std::chrono::seconds(20)));
  // The polling may have started more than one further install, so the two counts are compared
  // with each other instead of with 2. It also waits out the runs that use this test's locals.
  ASSERT_TRUE(testing::WaitFor(
      [&] { return installsSoFar() == static_cast<int>(server_->Requests("/dl/vantorell.pkg").size()); },
      std::chrono::seconds(20)));
}

// The update pieces as the application builds them, with its own tools: the
// verifier, the unpacker and the `open -W` stand-in found beside the
// executable, the keys pinned under the root. Only the download is pointed
// at the fake server, which the application has no way to name.
TEST_F(UpdateFlow, TheApplicationsWiringReachesTheInstallerStandIn) {
  // Set before DefaultKeysDir, productionDeps and the cache path are asked for, so that all of
  // them lead into the test's root.
  const testsupport::ScopedEnv systemRoot("VANTORELL_ROOT", root_ / "system");
  const testsupport::ScopedEnv home("HOME", root_ / "home");
  fs::create_directories(vantorell::pkg::DefaultKeysDir());
  testsupport::PinKey(vantorell::pkg::DefaultKeysDir(), key_);
  testing::DaemonScene daemon;
  daemon.setStatus(R"("standalone":true,"announcements_enabled":true,"update_check_enabled":true)");
  daemon.setReply("check_updates_now", R"({"ok":true,"queued":false,"seq":3,"recent":true})");
  PreferencesStore prefs(root_ / "prefs.json");
  StatusViewModel status(prefs, StatusViewModel::Options{daemon.socketPath()});
  UpdateController::Deps deps = UpdateController::productionDeps(daemon.socketPath());
  deps.session = std::make_shared<CurlPkgDownloader>(root_ / "downloads", server_->ca_file(), 10, ToServer());
  // Makes the offered 2.0.0 newer than the running version, whatever the test program's own
  // version is.
  deps.runningAppVersionOverride = "1.4.0";
  AppUpdates updates(daemon.socketPath(), status, prefs, std::move(deps));
  // The offer has to be written where the production wiring reads it, not to the fixture's own
  // cache.json.
  const std::string cache = vantorell::mac::ResolveBuiltinPath("/Library/Caches/Orvane/announcements_cache.json");
  fs::create_directories(fs::path(cache).parent_path());
  const std::string opened = vantorell::mac::UserHomeFolder() + "/Library/Logs/Orvane/orvane-open.log";
  LogLines log;

  // "Check Now" after the feed brought an offer: the popover's offer follows.
  updates.offer().refresh();
  // With no cache written yet there must be no offer, so the one seen later can only come from
  // Check Now.
  ASSERT_FALSE(updates.offer().pending());
  const std::string pkg = Package("2.0.0");
  Offer(pkg, "2.0.0", "14.0", cache);
  bool checked = false;
  updates.manualCheck().run([&] { checked = true; });
  ASSERT_TRUE(testing::WaitFor([&] { return checked; }));
  EXPECT_EQ(updates.manualCheck().line(), ManualUpdateCheck::availableLine("2.0.0"));
  ASSERT_TRUE(updates.offer().pending());
  EXPECT_EQ(updates.offer().pending()->offer.advertisedVersion, "2.0.0");

  updates.offer().install(*updates.offer().pending());
  const std::string staged = vantorell::mac::UserHomeFolder() + "/Library/Caches/com.brantova.orvane.menu/updates/" +
                             UpdateController::stagedFileName(Sha256Of(pkg));
  // Waits for the full text and not just for the file, which may exist for a moment before its
  // line has been written.
  ASSERT_TRUE(testing::WaitFor([&] { return testsupport::ReadFileText(opened) == staged + "\n"; },
                               std::chrono::seconds(20)))
      << testsupport::ReadFileText(opened);
  EXPECT_EQ(testsupport::ReadFileText(staged), pkg);
  // The first install's task ends after the installer returns; a press before
  // that is refused as a second install, which is not what this test is after.
  ASSERT_TRUE(testing::WaitFor([&] { return !updates.controller().installUnderWay(); }));

  // A package changed after signing, offered with its own digest: the
  // verifier refuses it and nothing more is opened.
  std::string tampered = Package("2.0.1");
  tampered[tampered.size() / 2] ^= 1;
  Offer(tampered, "2.0.1", "14.0", cache);
  SettingsServices services;
  // Hands the update callbacks to the settings services, so the refresh below runs the same path
  // as the settings window.
  updates.serve(services);
  services.refreshPendingUpdate();  // as after the update-check switch
  ASSERT_TRUE(updates.offer().pending());
  // Makes sure the new offer has replaced 2.0.0; otherwise the install below would run the good
  // package again.
  ASSERT_EQ(updates.offer().pending()->offer.advertisedVersion, "2.0.1");
  updates.offer().install(*updates.offer().pending());
  ASSERT_TRUE(testing::WaitFor([&] { return log.has("UpdateBanner onInstall: download/verify failed: "); },
                               std::chrono::seconds(20)));
  EXPECT_TRUE(log.has("UpdateBanner onInstall: download/verify failed: Gatekeeper rejected the pkg (spctl exit 1): "));
  // The record still holds the first install's single line, so the refused package was not opened.
  EXPECT_EQ(testsupport::ReadFileText(opened), staged + "\n");
}

// Install Now that installs nothing says why in the popover's update offer,
// in the user's words, until the next press; a press that installs says
// nothing. The application's wiring, the popover clicked as a user would.
TEST_F(UpdateFlow, InstallNowThatInstallsNothingSaysWhyWhereItWasPressed) {
  const testsupport::ScopedEnv systemRoot("VANTORELL_ROOT", root_ / "system");
  const testsupport::ScopedEnv home("HOME", root_ / "home");
  fs::create_directories(vantorell::pkg::DefaultKeysDir());
  testsupport::PinKey(vantorell::pkg::DefaultKeysDir(), key_);
  testing::DaemonScene daemon;
  // Ends in a comma because each use appends the announcements_enabled field, the one that the
  // cases vary.
  const std::string updatesOn = R"("standalone":true,"enforcement_active":true,"update_check_enabled":true,)";
  daemon.setStatus(updatesOn + R"("announcements_enabled":true)");
  PreferencesStore prefs(root_ / "prefs.json");
  StatusViewModel::Options options{daemon.socketPath()};
  // A short poll lets a changed daemon status reach the popover quickly.
  options.pollInterval = std::chrono::milliseconds(20);
  StatusViewModel status(prefs, options);
  UpdateController::Deps deps = UpdateController::productionDeps(daemon.socketPath());
  deps.session = std::make_shared<CurlPkgDownloader>(root_ / "downloads", server_->ca_file(), 10, ToServer());
  deps.runningAppVersionOverride = "1.4.0";
  AppUpdates updates(daemon.socketPath(), status, prefs, std::move(deps));
  const std::string cache = vantorell::mac::ResolveBuiltinPath("/Library/Caches/Orvane/announcements_cache.json");
  fs::create_directories(fs::path(cache).parent_path());
  const std::string opened = vantorell::mac::UserHomeFolder() + "/Library/Logs/Orvane/orvane-open.log";

  PopoverRoot::Setup setup;
  setup.gateOpen = [] { return true; };
  PopoverEnvironment env;
  // The popover keeps a pointer to this model, so `updates` is declared first and is destroyed
  // after the popover.
  env.updateOffer = &updates.offer();
  PopoverWindow popover(status, setup, env, tokens::Scheme::light);
  // Looked up afresh on each call, because reopening may replace or hide a banner; no pointer is
  // kept between steps.
  auto banner = [&]() -> UpdateBanner* {
    for (UpdateBanner* b : popover.findChildren<UpdateBanner*>())
      if (b->isVisibleTo(&popover)) return b;
    return nullptr;
  };
  // An empty string means either that no banner is shown or that it has no failure label, so
  // callers check for the banner separately.
  auto failureShown = [&]() -> QString {
    UpdateBanner* b = banner();
    QLabel* why = b ? b->findChild<QLabel*>("updateFailure") : nullptr;
    return why ? why->text() : QString();
  };
  // The banner is used without a null check, so a press must follow a step that has proved it is
  // there.
  auto pressInstall = [&] {
    QTest::mouseClick(banner()->findChild<QAbstractButton*>("updateInstall"), Qt::LeftButton);
  };

  std::string good = Package("2.0.0");
  std::string tampered = Package("2.0.0");
  tampered[tampered.size() / 2] ^= 1;
  // The expected words come from the controller itself, so this case checks which kind of failure
  // is reported, not the wording.
  const std::string checksFailed = UpdateController::failureSentence(
      UpdateDownloadError(UpdateDownloadError::Kind::signatureInvalid));
  // Each row spoils one stage: the signature check, the daemon's permission, or the opening of the
  // installer. The stages before it succeed, so the sentence must name that one.
  struct Case {
    const char* what;
    std::string served;              // the package offered (its own digest)
    bool announcementsOn;            // the daemon's update switch
    bool installerCannotRecord;      // the `open` stand-in fails
    std::string says;
  } cases[] = {
      {"a package changed after signing", tampered, true, false, checksFailed},
      {"updates switched off by the daemon", good, false, false,
       "The update was not installed. Updates are switched off for this Mac. Ask whoever manages Orvane here to "
       "switch them on."},
      {"an installer that cannot be opened", good, true, true,
       UpdateController::installerFailureSentence(false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Offer(c.served, "2.0.0", "14.0", cache);
    daemon.setStatus(updatesOn + std::string(R"("announcements_enabled":)") + (c.announcementsOn ? "true" : "false"));
    // Removes the record, or the folder standing in for it, left by an earlier case.
    fs::remove_all(fs::path(opened).parent_path());
    if (c.installerCannotRecord) fs::create_directories(opened);  // a folder where the record goes
    popover.close();
    popover.openAt(QRect());
    ASSERT_TRUE(testing::WaitFor([&] { return banner() != nullptr; }, std::chrono::seconds(10)));
    // The previous case's sentence can appear before its task has ended, and a press in between
    // would be refused as a second install with a different reason.
    ASSERT_TRUE(testing::WaitFor([&] { return !updates.controller().installUnderWay(); }));
    pressInstall();
    // The press clears the sentence of the case before, so text appearing here belongs to this
    // press.
    ASSERT_TRUE(testing::WaitFor([&] { return !failureShown().isEmpty(); }, std::chrono::seconds(20)));
    EXPECT_EQ(failureShown().toStdString(), c.says);
    EXPECT_NE(banner(), nullptr) << "the offer stays for another try";
    // Shown again on the next opening, until the next press.
    popover.close();
    popover.openAt(QRect());
    ASSERT_TRUE(testing::WaitFor([&] { return banner() != nullptr; }));
    EXPECT_EQ(failureShown().toStdString(), c.says);
  }

  // The next press clears the sentence at once; one that installs leaves none.
  fs::remove_all(fs::path(opened).parent_path());
  // With the blocking folder gone, updates switched on again and a good package on offer, nothing
  // is left to refuse the next press.
  daemon.setStatus(updatesOn + R"("announcements_enabled":true)");
  Offer(good, "2.0.0", "14.0", cache);
  ASSERT_TRUE(testing::WaitFor([&] { return !updates.controller().installUnderWay(); }));
  // There has to be a sentence on show first, or the wait for an empty one would prove nothing.
  ASSERT_FALSE(failureShown().isEmpty());
  pressInstall();
  ASSERT_TRUE(testing::WaitFor([&] { return failureShown().isEmpty(); }));
  ASSERT_TRUE(testing::WaitFor([&] { return fs::exists(opened); }, std::chrono::seconds(20)));
  ASSERT_TRUE(testing::WaitFor([&] { return !updates.controller().installUnderWay(); }));
  // Delivers what the finished task may have posted to this thread, so a late failure sentence
  // would show up in the checks below.
  QApplication::processEvents();
  EXPECT_TRUE(failureShown().isEmpty());
  EXPECT_TRUE(updates.offer().installFailure().empty());
}

TEST_F(UpdateFlow, DownloaderEnforcesItsCapDuringTheTransfer) {
  CurlPkgDownloader downloader(root_ / "downloads", server_->ca_file(), 10, ToServer());
  FakeAnswer big(200, "");
  // One byte over the cap of 1024 passed below.
  big.filler_bytes = 1025;
  ASSERT_TRUE(server_->Script("/big", {big}));
  try {
    downloader.downloadPkg("https://brantova.com/big", 1024);
    ADD_FAILURE();
  } catch (const UpdateDownloadError& e) {
    EXPECT_EQ(e.kind, Kind::sizeExceeded);
    EXPECT_EQ(e.bytes, 1025);
  }
  // Exactly the cap is accepted, so the limit is inclusive.
  big.filler_bytes = 1024;
  ASSERT_TRUE(server_->Script("/big", {big}));
  DownloadedPkg got = downloader.downloadPkg("https://brantova.com/big", 1024);
  struct stat st {};
  ASSERT_EQ(::stat(got.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 1024);
  // The downloaded file may be read and written by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::unlink(got.path.c_str());
  // The good file was just unlinked, so an empty folder shows that the oversized transfer left
  // nothing behind either.
  EXPECT_TRUE(Entries(root_ / "downloads").empty());
}

// The tool fills stderr before it writes to stdout. A reader that emptied stdout first would wait
// for ever while the tool is stuck on a full stderr pipe. The origin line comes last, so
// acceptance needs all of the output to be read.
TEST_F(UpdateFlow, VerifierDrainsBothPipesOfATalkativeTool) {
  // 256 KiB on each stream: far past a pipe's buffer.
  WriteScript(root_ / "loud-spctl",
              "head -c 262144 /dev/zero | tr '\\000' e >&2\nhead -c 262144 /dev/zero | tr '\\000' o\n"
              "printf '\\norigin=Brantova (Q8MD4T7HXN)\\n'\n");
  RealPkgSignatureVerifier verifier(root_ / "loud-spctl");
  // nullopt means accepted. The package need not exist, since the script ignores its arguments.
  EXPECT_EQ(verifier.verify("/nonexistent.pkg"), std::nullopt);
  // A tool that cannot be started gives a refusal with a reason, never an acceptance.
  EXPECT_EQ(RealPkgSignatureVerifier(root_ / "missing-tool").verify("/x.pkg")->rfind("spctl launch failed: ", 0), 0u);
}

TEST(UpdateParsing, OriginLinesAndDistributionVersions) {
  // The team is the text in the last parentheses, which must end the line: "(Europe) Ltd (TEAM1)"
  // gives TEAM1, and a trailing space gives nothing. The first line starting with "origin="
  // decides, even if a later one would match. A carriage return and U+2028, the last row's three
  // bytes, also end a line.
  const std::pair<const char*, std::optional<std::string>> origins[] = {
      {"x: accepted\nsource=Notarized\norigin=Developer ID Installer: Brantova (Q8MD4T7HXN)\n", "Q8MD4T7HXN"},
      {"origin=Brantova (Q8MD4T7HXN) \n", std::nullopt},
      {"origin=ACME (Europe) Ltd (TEAM1)", "TEAM1"},
      {"origin=no parens\norigin=B (Q8MD4T7HXN)", std::nullopt},
      {"  origin=B (Q8MD4T7HXN)", std::nullopt},
      {"a\r\norigin=B (T2)\xE2\x80\xA8more", "T2"},
  };
  for (const auto& [text, team] : origins)
    EXPECT_EQ(RealPkgSignatureVerifier::extractTeamIDFromOriginLine(text), team) << text;

  // The first pkg-ref with the exact id and a version wins, so the second row skips the one
  // without a version and gives 3, not 4. Case and namespace prefix must match, and a document
  // left unclosed gives nothing even though its pkg-ref was complete.
  const std::pair<const char*, std::optional<std::string>> dists[] = {
      {R"(<a><pkg-ref id="com.brantova.orvane.personal" version="2.0"/></a>)", "2.0"},
      {R"(<a><pkg-ref id="com.brantova.orvane.personal"/><pkg-ref id="com.brantova.orvane.personal" version="3"/><pkg-ref id="com.brantova.orvane.personal" version="4"/></a>)",
       "3"},
      {R"(<a><pkg-ref id="COM.brantova.orvane.personal" version="2.0"/></a>)", std::nullopt},
      {R"(<a><x:pkg-ref xmlns:x="u" id="com.brantova.orvane.personal" version="2"/></a>)", std::nullopt},
      {R"(<a><pkg-ref id="com.brantova.orvane.personal" version="2.0"/>)", std::nullopt},
  };
  for (const auto& [xml, version] : dists) EXPECT_EQ(UpdateController::parseDistributionVersion(xml), version) << xml;
}

}  // namespace
}  // namespace vantorell::menu
