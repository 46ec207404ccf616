// Property lists (XML and binary): a converted document never nests deeper
// than the limit nor holds more values than the work counter allows.
#include <cstddef>
#include <cstdint>
#include <string>

#include "bplist_builder.h"
#include "doc_invariants.h"
#include "fuzz_seeds.h"

// Converts the input to a JSON document and measures the result with Shape, aborting if the root,
// the depth or the number of values is out of bounds. Input that does not convert passes without
// checks.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto doc = vantorell::aitools::PlistToJson(bytes);
  if (doc) {
    auto [depth, values] = aitools_fuzz::Shape(*doc);
    aitools_fuzz::Require(doc->IsObject(), "root is a dictionary");
    aitools_fuzz::Require(depth <= vantorell::aitools::kPlistMaxDepth, "nesting within the limit");
    // The allowance grows with the input: 100 bytes may give at most 100 * 16 + 65536 = 67136
    // values.
    aitools_fuzz::Require(values <= size * 16 + 65536, "values within the work counter");
  }
  return 0;
}

// Two binary seeds and one XML seed. Containers are reserved first and filled later, so they can
// refer to objects added after them.
std::vector<std::string> FuzzSeeds() {
  aitools_test::BplistBuilder b;
  size_t root = b.Reserve();
  size_t arr = b.Reserve();
  size_t k1 = b.String("config_toml_base64"), v1 = b.String("YSA9IDEK");
  size_t k2 = b.String("n"), v2 = b.Int(42), k3 = b.String("list");
  size_t s = b.String("x");
  b.SetArray(arr, {s, v2, s});
  b.SetDict(root, {k1, k2, k3}, {v1, v2, arr});
  // Shared references: every level holds the next one several times.
  aitools_test::BplistBuilder shared;
  size_t sroot = shared.Reserve();
  std::vector<size_t> levels;
  for (int i = 0; i < 6; ++i) levels.push_back(shared.Reserve());
  size_t leaf = shared.String("leaf");
  // Six levels of five references each reach the one leaf 5^6 = 15625 times when fully expanded,
  // so a small file stands for a large document.
  for (int i = 0; i < 6; ++i) shared.SetArray(levels[i], std::vector<size_t>(5, i + 1 < 6 ? levels[i + 1] : leaf));
  size_t skey = shared.String("k");
  shared.SetDict(sroot, {skey}, {levels[0]});
  return {
      b.Build(root),
      shared.Build(sroot),
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key><array><string>b</string><integer>1"
      "</integer><true/><dict/></array><key>r</key><real>0.5</real></dict></plist>",
  };
}
