#!/usr/bin/env bash
# Configures and builds Qelm into build/ (programs in build/bin/).
#   scripts/build.sh [BUILD_FOLDER [CMAKE_OPTIONS...]]   (options apply when it is configured)
# QELM_BUILD_TARGETS (names separated by spaces) builds only those targets.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
build_type=${QELM_BUILD_TYPE:-RelWithDebInfo}
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" "$@" >/dev/null
fi
targets=()
for t in ${QELM_BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build" --parallel "$(nproc)" "${targets[@]}" | { grep -v -E '^(\[[0-9]+/[0-9]+\] |ninja: no work to do)' || true; }
exit "${PIPESTATUS[0]}"
