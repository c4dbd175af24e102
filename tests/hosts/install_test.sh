#!/usr/bin/env bash
# The installed package, in three steps run as separate tests:
#   install_test.sh install CMAKE BUILD_DIR PREFIX [CONFIG]
#   install_test.sh cmake-consumer CMAKE PREFIX CONSUMER_SRC WORK GENERATOR CC
#   install_test.sh pkg-config-consumer PKG_CONFIG PREFIX CONSUMER_SRC WORK CC
# The consumer (examples/c) prints the p-value of the marker it is given.
set -euo pipefail
step=$1
shift
fail() { echo "FAIL: $*" >&2; exit 1; }

# The consumer must run against the installed module and print 1/3 for a
# marker whose exact p-value is 1/3.
check_consumer() {  # program prefix
  local program=$1 prefix=$2 resolved out
  readelf -d "$program" | grep -q 'NEEDED.*\[libtesmora\.so\.1\]' || fail "$program does not need libtesmora.so.1"
  resolved=$(ldd "$program" | awk '$1 == "libtesmora.so.1" { print $3 }')
  [ "$resolved" = "$prefix/lib/libtesmora.so.1" ] || fail "$program loads '$resolved', not the installed module"
  out=$("$program" 2 0 0 0 0 2)
  echo "$program 2 0 0 0 0 2: $out"
  awk -v line="$out" 'BEGIN { split(line, f, " "); d = f[3] - 1/3; exit !(f[1] == "p" && d < 1e-13 && d > -1e-13) }' ||
    fail "unexpected output '$out'"
}

case $step in
install)
  cmake=$1 build=$2 prefix=$3 config=${4:-}
  rm -rf "$prefix"
  "$cmake" --install "$build" --prefix "$prefix" ${config:+--config "$config"}
  for f in include/tesmora.h lib/libtesmora.so lib/libtesmora.so.1 lib/libtesmora.so.1.0.0 \
           lib/cmake/tesmora/tesmoraConfig.cmake lib/cmake/tesmora/tesmoraConfigVersion.cmake \
           lib/cmake/tesmora/tesmoraTargets.cmake lib/pkgconfig/tesmora.pc; do
    [ -e "$prefix/$f" ] || fail "not installed: $f"
  done
  [ "$(readlink "$prefix/lib/libtesmora.so")" = libtesmora.so.1 ] || fail "libtesmora.so must link to the soname"
  [ "$(readlink "$prefix/lib/libtesmora.so.1")" = libtesmora.so.1.0.0 ] || fail "libtesmora.so.1 must link to the library"
  readelf -d "$prefix/lib/libtesmora.so.1.0.0" | grep -q 'SONAME.*\[libtesmora\.so\.1\]' || fail "soname is not libtesmora.so.1"
  # Nothing installed may point back into the source or build tree (the
  # prefix itself lies in the build tree, so paths under it are fine).
  source_dir=$(cd "$(dirname "$0")/../.." && pwd)
  build=$(cd "$build" && pwd)
  stray=$(grep -rhoE -e "($source_dir|$build)[^\"; ]*" "$prefix/lib/cmake" "$prefix/lib/pkgconfig" |
    grep -v "^$prefix" || true)
  [ -z "$stray" ] || fail "installed package files name the source or build tree: $stray"
  grep -qx "prefix=$prefix" "$prefix/lib/pkgconfig/tesmora.pc" || fail "tesmora.pc does not name the install prefix"
  # The installed scan host finds the installed module through its run path.
  if [ -x "$prefix/bin/tesmora-scan" ]; then
    rows=$("$prefix/bin/tesmora-scan" "$source_dir/examples/markers.txt" 2>/dev/null | wc -l) ||
      fail "the installed tesmora-scan failed"
    echo "installed tesmora-scan: $((rows - 1)) markers"
  fi
  echo "installed into $prefix"
  ;;
cmake-consumer)
  cmake=$1 prefix=$2 src=$3 work=$4 generator=$5 cc=$6
  rm -rf "$work"
  "$cmake" -S "$src" -B "$work" -G "$generator" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS="-std=c99 -pedantic -Wall -Wextra -Werror"
  "$cmake" --build "$work"
  check_consumer "$work/tesmora-consumer" "$prefix"
  ;;
pkg-config-consumer)
  pkg_config=$1 prefix=$2 src=$3 work=$4 cc=$5
  rm -rf "$work" && mkdir -p "$work"
  export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
  echo "cflags: $("$pkg_config" --cflags tesmora)  libs: $("$pkg_config" --libs tesmora)"
  # shellcheck disable=SC2046  # pkg-config prints separate flags
  "$cc" -std=c99 -pedantic -Wall -Wextra -Werror "$src/tesmora-consumer.c" -o "$work/tesmora-consumer" \
    $("$pkg_config" --cflags --libs tesmora) -Wl,-rpath,"$("$pkg_config" --variable=libdir tesmora)"
  check_consumer "$work/tesmora-consumer" "$prefix"
  ;;
*) fail "unknown step $step" ;;
esac
