#!/usr/bin/env bash
# Builds the R package's source tarball from the clone and checks it as R's
# tools do: the tarball must hold real files only (nothing that points back
# into the clone), and R CMD check --no-manual, which installs it from its
# own unpacked copy, must give no ERROR and no WARNING.  NOTEs are printed.
# usage: r_package_check.sh R PACKAGE_DIR WORK_DIR
set -euo pipefail
r=$1 package=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
cd "$work"

"$r" CMD build "$package"
tarball=$(ls tesmora_*.tar.gz)
listing=$(tar -tvzf "$tarball")
if grep '^l' <<<"$listing"; then
  echo "FAIL: $tarball holds symbolic links" >&2
  exit 1
fi
names=$(tar -tzf "$tarball")
for wanted in tesmora/src/tesmora-include/tesmora.h tesmora/tests/testthat/cases.tsv; do
  grep -qx "$wanted" <<<"$names" || { echo "FAIL: $tarball lacks $wanted" >&2; exit 1; }
done
grep -q '^tesmora/src/tesmora-core/.*\.cpp$' <<<"$names" ||
  { echo "FAIL: $tarball holds no library sources" >&2; exit 1; }

# The check's own installation happens in tesmora.Rcheck, away from the clone.
status=0
"$r" CMD check --no-manual "$tarball" || status=$?
log=tesmora.Rcheck/00check.log
summary=$(grep '^Status:' "$log" || true)
echo "R CMD check: ${summary:-no status line}"
grep -B1 -A8 'NOTE$' "$log" || true
if [ "$status" -ne 0 ] || [ -z "$summary" ] || grep -Eq 'ERROR|WARNING' <<<"$summary"; then
  echo "FAIL: R CMD check did not pass (exit status $status)" >&2
  exit 1
fi
