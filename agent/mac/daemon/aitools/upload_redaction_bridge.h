// The upload redaction tests of the event store, as the scanner calls them.
#pragma once

#include <string>
#include <string_view>

namespace vantorell::aitools {

bool UploadIsSecretArgName(std::string_view name);
bool UploadHasKnownTokenShape(std::string_view value);
std::string UploadRedactArgv(std::string_view text);

}  // namespace vantorell::aitools
