#!/bin/sh
# Runs tesmora-scan from the Linux and the Windows build on the same markers
# and compares standard error (identical) and the rows (compare-scan-rows.sh).
# usage: compare-scans.sh LINUX_SCAN WINDOWS_SCAN MARKERS
set -eu
linux_scan=${1:?usage: compare-scans.sh LINUX_SCAN WINDOWS_SCAN MARKERS}
windows_scan=${2:?usage: compare-scans.sh LINUX_SCAN WINDOWS_SCAN MARKERS}
markers=${3:?usage: compare-scans.sh LINUX_SCAN WINDOWS_SCAN MARKERS}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$linux_scan" "$markers" >"$work/linux" 2>"$work/linux.err"
"$windows_scan" "$markers" >"$work/windows" 2>"$work/windows.err"
if ! cmp -s "$work/linux.err" "$work/windows.err"; then
  echo "FAIL: standard error differs"
  diff "$work/linux.err" "$work/windows.err" || true
  exit 1
fi
"$(dirname "$0")/compare-scan-rows.sh" "$work/linux" "$work/windows" markers
