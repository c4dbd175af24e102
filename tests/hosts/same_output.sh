#!/bin/sh
# usage: same_output.sh MARKERS TESMORA_SCAN [SCAN_OPTION...] -- HOST_COMMAND...
# Runs tesmora-scan (with its options) and the host command on the markers
# file; their standard outputs must be identical, but for the scan's allele
# frequency and odds ratio columns (8 to 10), which the hosts do not compute.
set -eu
markers=$1 scan=$2
shift 2
scan_options=""
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  scan_options="$scan_options $1"
  shift
done
[ $# -gt 0 ] || { echo "usage: same_output.sh MARKERS TESMORA_SCAN [SCAN_OPTION...] -- HOST_COMMAND..." >&2; exit 2; }
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck disable=SC2086 # the options are words without blanks (paths of the build tree)
"$scan" $scan_options "$markers" 2>/dev/null | cut -f1-7,11 >"$work/scan.out"
"$@" "$markers" >"$work/host.out"
cat "$work/host.out"
if ! diff -u "$work/scan.out" "$work/host.out"; then
  echo "FAIL: the host's output differs from tesmora-scan's" >&2
  exit 1
fi
echo "same as tesmora-scan: $(($(wc -l <"$work/host.out") - 1)) markers"
