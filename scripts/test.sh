#!/usr/bin/env bash
# Builds and runs the whole test suite.  With CI=true, a suite that would be
# skipped for want of a tool fails instead.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

cmake --preset default
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"

# Windows: tesmora.dll cross-built with MinGW-w64, its import and export tables
# checked, and its hosts run under Wine (tests/windows).
if command -v x86_64-w64-mingw32-g++-win32 >/dev/null 2>&1 ||
   command -v x86_64-w64-mingw32-g++ >/dev/null 2>&1; then
  cmake --preset mingw
  cmake --build --preset mingw -j "$jobs"
  ctest --preset mingw -j "$jobs"
elif [ "${CI:-}" = true ]; then
  echo "FAIL: the Windows stage needs the MinGW-w64 cross compiler (g++-mingw-w64-x86-64)" >&2
  exit 1
else
  echo "SKIPPED: the Windows stage (tesmora.dll under Wine): x86_64-w64-mingw32-g++ not found;"
  echo "         install g++-mingw-w64-x86-64, wine and wine64 to run it"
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
  for preset in asan tsan; do
    cmake --preset "$preset"
    "${sanitized[@]}" cmake --build --preset "$preset" -j "$jobs"
    "${sanitized[@]}" ctest --preset "$preset" -j "$jobs"
  done
elif [ "${CI:-}" = true ]; then
  echo "FAIL: the sanitizer stages need clang (Debian packages clang and libclang-rt-14-dev)" >&2
  exit 1
else
  echo "SKIPPED: the sanitizer stages (ASan+UBSan, TSan): clang not found;"
  echo "         install clang and libclang-rt-14-dev to run them"
fi
