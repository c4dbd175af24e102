#!/usr/bin/env bash
# Builds and runs the whole test suite.  With CI=true, a suite that would be
# skipped for want of a tool fails instead.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# Configures, builds and tests one preset; extra words run the build and the
# tests under a wrapper command.
run_preset() {
  local preset=$1
  shift
  cmake --preset "$preset"
  "$@" cmake --build --preset "$preset" -j "$jobs"
  "$@" ctest --preset "$preset" -j "$jobs"
}

# A stage whose tools are missing: skipped with a word, or failed under CI.
skip_stage() {
  local stage=$1 needs=$2
  if [ "${CI:-}" = true ]; then
    echo "FAIL: $stage needs $needs" >&2
    exit 1
  fi
  echo "SKIPPED: $stage: install $needs to run it"
}

run_preset default

# The core as MSVC builds it: its portable forms only (no vector extensions,
# no __int128), with the library's tests (preset portable: no scan, no
# packages, no fuzzers).
run_preset portable

# Windows: tesmora.dll cross-built with MinGW-w64, its import and export tables
# checked, and its hosts run under Wine (tests/windows).
if command -v x86_64-w64-mingw32-g++-win32 >/dev/null 2>&1 ||
   command -v x86_64-w64-mingw32-g++ >/dev/null 2>&1; then
  run_preset mingw
else
  skip_stage "the Windows stage (tesmora.dll under Wine)" "g++-mingw-w64-x86-64, wine and wine64"
fi

# Sanitizers: the library, the tests and the examples built with clang and run
# under AddressSanitizer with UndefinedBehaviorSanitizer, then under
# ThreadSanitizer (presets asan and tsan; the robustness tests are in
# tests/robustness).
if command -v clang >/dev/null 2>&1 && command -v clang++ >/dev/null 2>&1; then
  # clang 14's sanitizer runtimes cannot place their shadow memory when the
  # kernel randomises more than 28 bits of mmap addresses; their processes
  # then run with address randomisation off.
  sanitized=()
  if [ "$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 0)" -gt 28 ]; then
    sanitized=(setarch "$(uname -m)" -R)
  fi
  run_preset asan "${sanitized[@]}"
  run_preset tsan "${sanitized[@]}"
else
  skip_stage "the sanitizer stages (ASan+UBSan, TSan)" "clang and libclang-rt-14-dev"
fi
