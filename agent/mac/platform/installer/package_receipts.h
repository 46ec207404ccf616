// Install receipts: what package version the installer last put in place,
// one property list per package identifier, written only after a complete
// install.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantorell::mac {

inline constexpr std::string_view kReceiptsDir = "/var/db/receipts";

struct PackageReceipt {
  std::string identifier;
  std::string version;
  int64_t install_time = 0;
};

// The receipts folder under VANTORELL_ROOT.
std::string ReceiptsDir();

// Reads the receipt of `identifier` (a safe token). `found` is false when
// none exists; false is returned when one exists but cannot be read.
bool ReadReceipt(const std::string& receipts_dir, std::string_view identifier, PackageReceipt& receipt, bool& found,
                 std::string* error);
bool WriteReceipt(const std::string& receipts_dir, const PackageReceipt& receipt, std::string* error);

}  // namespace vantorell::mac
