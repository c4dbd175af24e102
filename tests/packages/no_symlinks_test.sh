#!/usr/bin/env bash
# A checkout without symbolic links (a ZIP download, git with
# core.symlinks=false) holds, where each link should be, a small file naming
# its target.  Installing either package from such a copy of bindings/ must
# stop with the one line that says so and how to get the links.
# usage: no_symlinks_test.sh R PYTHON SOURCE_DIR WORK_DIR
set -euo pipefail
r=$1 python=$2 source=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
cp -R "$source/bindings" "$work/bindings"
find "$work/bindings" -type l | while read -r link; do
  target=$(readlink "$link")
  rm "$link"
  printf '%s' "$target" >"$link"
done
[ -z "$(find "$work/bindings" -type l)" ]

failures=0
expect_refusal() {
  local what=$1 pattern=$2 log=$3
  shift 3
  if "$@" >"$log" 2>&1; then
    echo "FAIL: $what installed from a checkout without links"
    failures=$((failures + 1))
  elif grep -q -- "$pattern" "$log"; then
    echo "ok: $what: $(grep -m1 -- "$pattern" "$log" | sed 's/^ *//')"
  else
    echo "FAIL: $what failed without saying the links are missing:"
    tail -20 "$log"
    failures=$((failures + 1))
  fi
}

mkdir -p "$work/r-lib"
expect_refusal "R package" "this checkout has none (a ZIP download?)" "$work/r.log" \
  "$r" CMD INSTALL -l "$work/r-lib" "$work/bindings/r"
"$python" -m venv --system-site-packages "$work/venv"
expect_refusal "Python package" "this checkout has none (a ZIP download" "$work/pip.log" \
  "$work/venv/bin/python" -m pip install --no-build-isolation --no-index "$work/bindings/python"
exit $((failures > 0))
