# Sourced by the scan benchmarks: sets `scan` to the tesmora-scan named by
# the first argument, else to the default or the scan preset's build.
scan=${1:-}
if [ -z "$scan" ]; then
  for candidate in build/scan/tesmora-scan build-scan/scan/tesmora-scan; do
    [ -x "$candidate" ] && { scan=$candidate; break; }
  done
fi
[ -n "$scan" ] && [ -x "$scan" ] || { echo "tesmora-scan not built: cmake --preset scan && cmake --build --preset scan" >&2; exit 1; }
