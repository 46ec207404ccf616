#!/usr/bin/env bash
# Runs scripts/check-includes on the repository (must pass) and on a small
# tree whose platform file includes a daemon header (must fail, naming both).
set -euo pipefail
repo=$1
python=${2:-python3}  # the interpreter that runs the check
check="$repo/scripts/check-includes"

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

"$python" "$check" --root "$repo"

mkdir -p "$tree/agent/mac/platform/clock" "$tree/agent/mac/daemon/core/base" "$tree/agent/mac/shared/json"
echo '#pragma once' > "$tree/agent/mac/daemon/core/base/logger.h"
echo '#pragma once' > "$tree/agent/mac/shared/json/json_text.h"
printf '#include "shared/json/json_text.h"\n#include <vector>\n#include "daemon/core/base/logger.h"\n' \
  > "$tree/agent/mac/platform/clock/clock.cc"
cat > "$tree/layers" <<'TABLE'
shared:
platform: shared platform
daemon/core/base: shared platform
TABLE

if "$python" "$check" --root "$tree" --table "$tree/layers" 2> "$tree/out"; then
  echo "check-includes passed a platform -> daemon include" >&2
  exit 1
fi
grep -q 'platform/clock/clock.cc:3: includes daemon/core/base/logger.h: platform -> daemon/core/base is not an allowed edge' "$tree/out" || {
  echo "unexpected report:" >&2; cat "$tree/out" >&2; exit 1; }
if grep -q 'json_text' "$tree/out"; then
  echo "an allowed edge was reported" >&2; exit 1
fi

# The same tree without the bad line passes.
printf '#include "shared/json/json_text.h"\n' > "$tree/agent/mac/platform/clock/clock.cc"
"$python" "$check" --root "$tree" --table "$tree/layers"
echo "include check: ok"
