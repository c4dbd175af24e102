#!/usr/bin/env bash
# Builds the R package's source tarball from the clone and puts it through
# what CRAN and Windows R do with it:
#   - the tarball holds real files only (nothing that points back into the
#     clone) and the core's sources, list and headers;
#   - R CMD INSTALL --no-configure into a clean library, as Windows R installs
#     (it runs no configure script), then a call of the installed package;
#   - R CMD check --as-cran --no-manual with -Wall -pedantic in the compiler
#     flags: no ERROR, no WARNING, and no NOTE but those an offline machine
#     gets (listed in offline_notes below).  The package's own tests run in
#     it, the interrupt test included (NOT_CRAN=true).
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
for wanted in tesmora/src/tesmora_include/tesmora.h tesmora/src/tesmora_core/core.mk \
              tesmora/src/tesmora_shared/row_chunks.h tesmora/src/tesmora_shared/strata_markers.h \
              tesmora/src/tesmora_shared/test_row.h \
              tesmora/src/Makevars \
              tesmora/tests/testthat/cases.tsv tesmora/LICENSE; do
  grep -qx "$wanted" <<<"$names" || { echo "FAIL: $tarball lacks $wanted" >&2; exit 1; }
done
grep -q '^tesmora/src/tesmora_core/.*\.cpp$' <<<"$names" ||
  { echo "FAIL: $tarball holds no library sources" >&2; exit 1; }

echo "--- R CMD INSTALL --no-configure, into a clean library"
mkdir clean-lib
"$r" CMD INSTALL --no-configure -l clean-lib "$tarball"
R_LIBS=clean-lib "$r" --vanilla --slave -e \
  'p <- tesmora::tesmora_test(100, 420, 480, 48, 344, 608); print(p); stopifnot(p > 0, p < 1e-9)'

echo "--- R CMD check --as-cran --no-manual, -Wall -pedantic"
cat > pedantic.mk <<'MAKEVARS'
CFLAGS = -g -O2 -Wall -pedantic
CXXFLAGS = -g -O2 -Wall -pedantic
CXX17FLAGS = -g -O2 -Wall -pedantic
MAKEVARS
status=0
R_MAKEVARS_USER=$PWD/pedantic.mk NOT_CRAN=true "$r" CMD check --as-cran --no-manual "$tarball" ||
  status=$?
log=tesmora.Rcheck/00check.log
summary=$(grep '^Status:' "$log" || true)
echo "R CMD check: ${summary:-no status line}"
grep -B1 -A8 -E '(NOTE|WARNING|ERROR)$' "$log" || true
grep -q -- '-pedantic' tesmora.Rcheck/00install.out ||
  { echo "FAIL: the check's installation did not use the pedantic flags" >&2; exit 1; }

# What a machine without network access notes: the check cannot ask a time
# server whether the files' timestamps lie in the future.
offline_notes='^(unable to verify current time)$'
unexpected=$(awk '/\.\.\. NOTE$/ { getline; print }' "$log" | grep -Ev "$offline_notes" || true)
if [ "$status" -ne 0 ] || [ -z "$summary" ] || grep -Eq 'ERROR|WARNING' <<<"$summary"; then
  echo "FAIL: R CMD check did not pass (exit status $status)" >&2
  exit 1
fi
if [ -n "$unexpected" ]; then
  echo "FAIL: R CMD check gave NOTEs an offline machine does not explain:" >&2
  echo "$unexpected" >&2
  exit 1
fi
