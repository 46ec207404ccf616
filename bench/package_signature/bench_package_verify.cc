// Verification of a 100 MiB signed package (signature, archive and every
// payload digest, plus the whole-file SHA-256 the update helper asks for),
// against `sha256sum` of the same file in the same run. Both report bytes
// per second over the package's size.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/package_signature/package_verifier.h"
#include "tests/support/package_builder/package_builder.h"

namespace {

// 100 << 20 is 104,857,600 bytes. This sizes the payload alone; throughput is worked out from the
// finished package's length in `size`.
constexpr uint64_t kPayloadBytes = 100ull << 20;

// Builds the signed package on disk once, with the pinned key beside it, and removes the whole
// directory when destroyed.
struct Fixture {
  std::string dir;
  std::string keys;
  std::string package;
  int64_t size = 0;

  Fixture() {
    char tmpl[] = "/tmp/obench_pkg.XXXXXX";
    dir = ::mkdtemp(tmpl);
    keys = dir + "/keys";
    package = dir + "/big.pkg";
    auto key = testsupport::GenerateSigningKey("bench", "Bench Signing", "Q8MD4T7HXN");
    // VerifyPackage gets this directory as keys_dir, so the key must be pinned here before a run.
    // Its team text must also match expected_team in BM_VerifyPackage.
    testsupport::PinKey(keys, key);
    testsupport::PackageContents spec;
    spec.payload = testsupport::BundlePayload("1.4.0", kPayloadBytes);
    std::string bytes = testsupport::BuildPackage(spec, key);
    size = static_cast<int64_t>(bytes.size());
    FILE* f = std::fopen(package.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  ~Fixture() {
    std::string command = "rm -rf '" + dir + "'";
    int ignored = std::system(command.c_str());
    (void)ignored;
  }
};

// The static is built on the first call and lives until exit, so both benchmarks read the same
// file. Callers fetch it before their timing loop, which keeps building the package out of the
// figures.
Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void BM_VerifyPackage(benchmark::State& state) {
  Fixture& f = Shared();
  vantorell::pkg::VerifyOptions options;
  options.keys_dir = f.keys;
  options.expected_team = "Q8MD4T7HXN";
  options.compute_sha256 = state.range(0) != 0;
  for (auto _ : state) {
    auto info = vantorell::pkg::VerifyPackage(f.package, options);
    if (!info.valid) state.SkipWithError(info.error.c_str());
  }
  state.SetBytesProcessed(state.iterations() * f.size);
}
BENCHMARK(BM_VerifyPackage)->Arg(0)->Arg(1)->ArgName("whole_file_sha256")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sha256sumTool(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    // Each iteration also pays for fork, exec and process start-up. If exec fails the child leaves
    // through _exit(127), which skips static destructors; a plain exit would run ~Fixture and
    // delete the package under the parent.
    pid_t pid = ::fork();
    if (pid == 0) {
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDOUT_FILENO);
      ::execl("/usr/bin/sha256sum", "sha256sum", f.package.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Catches a child ended by a signal as well as a non-zero exit, including the 127 of a failed
    // exec.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("sha256sum failed");
  }
  state.SetBytesProcessed(state.iterations() * f.size);
}
// The hashing happens in a child process, whose CPU time is not this process's own, so only wall
// time compares fairly with BM_VerifyPackage.
BENCHMARK(BM_Sha256sumTool)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
