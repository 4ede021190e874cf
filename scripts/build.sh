#!/usr/bin/env bash
# Configures and builds Qelm into build/ (programs in build/bin/).
set -euo pipefail
cd "$(dirname "$0")/.."
build_type=${QELM_BUILD_TYPE:-RelWithDebInfo}
if [[ ! -f build/CMakeCache.txt ]]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="$build_type" >/dev/null
fi
cmake --build build --parallel "$(nproc)" | { grep -v -E '^(\[[0-9]+/[0-9]+\] |ninja: no work to do)' || true; }
exit "${PIPESTATUS[0]}"
