// Filter configuration stand-in.
//
// The network filter's provider configuration carries a vendor map; the key
// "compiled_state" holds the compiled network state bytes that the
// application relays from the daemon. Here the configuration is a folder with
// one file per vendor value:
//
//   <dir>/vendor_configuration/<key>.data   a byte-string value
//   <dir>/vendor_configuration/<key>.text   a text value (any other type)
//
// Writers replace a value atomically (temporary file, then rename), so a
// reader sees the old bytes or the new ones, never a mixture. A poll is one
// open and read of the value file; callers compare the bytes themselves.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace vantorell::mac {

inline constexpr char kCompiledStateVendorKey[] = "compiled_state";

class FilterConfigurationStore {
 public:
  enum class ReadStatus {
    kOk,                 // the value is a byte string; `out` holds it
    kNoConfiguration,    // no configuration or no vendor map at all
    kMissingOrNotData,   // the map exists but the key is missing or not bytes
  };

  explicit FilterConfigurationStore(std::string dir);

  // "/Library/Preferences/Orvane/NetworkFilter" under VANTORELL_ROOT.
  static std::string DefaultDir();

  const std::string& dir() const { return dir_; }

  // Letters, digits, '.', '-' and '_', not "." or "..".
  static bool IsValidKey(std::string_view key);

  // Writer side (the application's relay, tests, the demo). Keys are
  // letters, digits, '.', '-' and '_' only. False with `error` on failure.
  bool SetVendorData(std::string_view key, std::string_view bytes, std::string* error = nullptr);
  bool SetVendorText(std::string_view key, std::string_view text, std::string* error = nullptr);
  bool RemoveVendorValue(std::string_view key);
  // Removes the vendor map (and every value in it).
  bool RemoveConfiguration();

  // Reader side: reads the byte-string value under `key` into `out`, reusing
  // its capacity; past `max_bytes`, only the first `max_bytes` + 1 bytes (a
  // reader that refuses what is over its bound holds no more than that).
  ReadStatus ReadVendorData(std::string_view key, std::string& out, size_t max_bytes = SIZE_MAX) const;

  // Every value of the vendor map: key -> (is bytes, contents). False when
  // there is no vendor map at all.
  struct VendorEntry {
    bool is_data = true;
    std::string contents;
  };
  bool ReadVendorMap(std::map<std::string, VendorEntry>* out) const;

 private:
  std::string VendorDir() const;
  bool WriteValue(std::string_view key, std::string_view suffix, std::string_view other_suffix,
                  std::string_view bytes, std::string* error);
  std::string dir_;
};

}  // namespace vantorell::mac
