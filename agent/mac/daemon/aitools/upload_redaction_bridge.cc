// The scanner judges secrets exactly as the upload redaction does.
#include "daemon/aitools/upload_redaction_bridge.h"

#include "daemon/store/argv_redaction.h"

namespace vantorell::aitools {

bool UploadIsSecretArgName(std::string_view name) { return vantorell::IsSecretArgName(name); }
bool UploadHasKnownTokenShape(std::string_view value) { return vantorell::HasKnownTokenShape(value); }
std::string UploadRedactArgv(std::string_view text) { return vantorell::RedactArgvForUpload(text); }

}  // namespace vantorell::aitools
