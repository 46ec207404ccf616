// Without libFuzzer: runs the target over its seeds and a bounded number of
// seeded random mutations of them (same inputs on every run), or over the
// files named on the command line.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "fuzz_seeds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// With FUZZ_SAVE_INPUT set, each input is first written to that file, so a
// crash leaves its input behind.
int Run(const std::string& s) {
  if (const char* save = std::getenv("FUZZ_SAVE_INPUT")) std::ofstream(save, std::ios::binary | std::ios::trunc) << s;
  return LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

std::string Mutate(std::string s, std::mt19937_64& rng, const std::vector<std::string>& pool) {
  int steps = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < steps; ++i) {
    size_t pos = s.empty() ? 0 : rng() % s.size();
    switch (rng() % 6) {
      case 0:
        if (!s.empty()) s[pos] = static_cast<char>(rng());
        break;
      case 1:
        s.insert(pos, 1, static_cast<char>(rng()));
        break;
      case 2:
        if (!s.empty()) s.erase(pos, 1 + rng() % 8);
        break;
      case 3: {  // repeat a slice, which grows nesting and lists
        size_t len = 1 + rng() % 16;
        std::string slice = s.substr(pos, len);
        for (int k = static_cast<int>(rng() % 8); k >= 0; --k) s.insert(pos, slice);
        break;
      }
      case 4: {  // splice in part of another seed
        const std::string& o = pool[rng() % pool.size()];
        if (!o.empty()) s.insert(pos, o.substr(rng() % o.size(), 1 + rng() % 32));
        break;
      }
      default:
        s.resize(pos);
        break;
    }
  }
  if (s.size() > (1u << 20)) s.resize(1u << 20);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    for (int i = 1; i < argc; ++i) {
      std::ifstream in(argv[i], std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      Run(ss.str());
    }
    return 0;
  }
  std::vector<std::string> pool = FuzzSeeds();
  for (const auto& s : pool) Run(s);
  std::mt19937_64 rng(0x5eed);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int runs = 0;
  for (; runs < 200000 && std::chrono::steady_clock::now() < deadline; ++runs) {
    std::string input = Mutate(pool[rng() % pool.size()], rng, pool);
    Run(input);
    if (pool.size() < 256 && rng() % 16 == 0) pool.push_back(std::move(input));
  }
  std::printf("%d mutated inputs, no invariant broken\n", runs);
  return 0;
}
