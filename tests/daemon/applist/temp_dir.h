// A unique temporary folder removed with everything in it at scope end.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/files.h"

namespace vantorell::applist::testing {

using TempDir = testsupport::TempDir;

using testsupport::WriteFileText;

using testsupport::ReadFileText;

}  // namespace vantorell::applist::testing
