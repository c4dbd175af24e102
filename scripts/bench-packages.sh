#!/usr/bin/env bash
# Times the R and Python packages against a direct C loop over the library
# (bench/direct_loop.c, linked with libtesmora.so) on the same 1,000,000
# fixed-seed markers of 1,000 individuals (Hardy-Weinberg genotypes,
# minor-allele frequency 0.01-0.5; tests/support/marker_corpus.h).  R and
# Python each load the C loop too and alternate its passes with the package's
# in one process, PASSES times (default 5); the fastest pass of each counts.
# Prints the seconds, each package's time over the C loop's, each package's
# speed-up on 4 threads over 1 (and, to show that calls let go of the
# interpreter lock, the time of 4 Python threads calling it at once).  Then,
# in the same passes and on one thread, the options and the Hardy-Weinberg
# test against the plain call: midp, log10, both, and the Hardy-Weinberg test
# (p and mid-p) of group 1's three counts, each over the plain call's time.
# Exits with status 1 when a package is more than 10% slower than the C loop
# on one thread, or less than 3 times faster on 4 threads than on one.
#   scripts/bench-packages.sh [PASSES]
set -euo pipefail
cd "$(dirname "$0")/.."
passes=${1:-5}
work=build/bench-packages
markers=$PWD/$work/markers.bin
direct_loop=$PWD/build/bench/libtesmora_direct_loop.so

cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target tesmora package_markers tesmora_direct_loop >/dev/null
mkdir -p "$work"
echo "installing the packages into $work ..."
rm -rf "$work/r-lib" && mkdir -p "$work/r-lib"
R CMD INSTALL --preclean --clean -l "$work/r-lib" bindings/r >"$work/r-install.log" 2>&1 &&
  rm -f bindings/r/src/*.o bindings/r/src/*.so ||
  { cat "$work/r-install.log"; exit 1; }
python=$(command -v /usr/bin/python3 || command -v python3)
tests/packages/python_package_install.sh "$python" bindings/python "$work/venv" >"$work/pip-install.log" 2>&1 ||
  { cat "$work/pip-install.log"; exit 1; }
build/bench/package_markers "$markers" 1000000 1000 20261222

echo "R: $passes passes of each, alternating"
read -r c_r r r4 r_midp r_log10 r_both r_hwe r_hwe_midp < <(Rscript --vanilla -e '
  args <- commandArgs(trailingOnly = TRUE)
  library(tesmora, lib.loc = args[1])
  dyn.load(args[3])
  n <- as.integer(file.size(args[2]) / 24)
  rows <- readBin(args[2], "integer", 6L * n, size = 4)  # row after row
  columns <- lapply(1:6, function(j) rows[seq(j, by = 6L, length.out = n)])
  c_loop <- r_package <- r_package4 <- Inf
  options <- list(midp = list(midp = TRUE), log10 = list(log10 = TRUE),
                  both = list(midp = TRUE, log10 = TRUE))
  extended <- c(vapply(options, function(o) Inf, 0), hwe = Inf, hwe_midp = Inf)
  seconds <- function(f, arguments) system.time(do.call(f, arguments))[["elapsed"]]
  for (pass in seq_len(as.integer(args[4]))) {
    c_loop <- min(c_loop, .C("tesmora_direct_loop", rows, n, p = double(n), seconds = 0)$seconds)
    r_package <- min(r_package, seconds(tesmora_test, columns))
    r_package4 <- min(r_package4, seconds(tesmora_test, c(columns, threads = 4)))
    for (o in names(options))
      extended[[o]] <- min(extended[[o]], seconds(tesmora_test, c(columns, options[[o]])))
    extended[["hwe"]] <- min(extended[["hwe"]], seconds(tesmora_hwe, columns[1:3]))
    extended[["hwe_midp"]] <- min(extended[["hwe_midp"]],
                                  seconds(tesmora_hwe, c(columns[1:3], midp = TRUE)))
  }
  cat(sprintf("%.6f", c(c_loop, r_package, r_package4, extended)), "\n")' "$work/r-lib" "$markers" "$direct_loop" "$passes")

echo "Python: $passes passes of each, alternating"
read -r c_py py1 py4 pyt4 py_midp py_log10 py_both py_hwe py_hwe_midp < <(cd "$work" && venv/bin/python -c '
import ctypes, sys, threading, time
import numpy, tesmora
markers, direct_loop, passes = sys.argv[1], sys.argv[2], int(sys.argv[3])
counts = numpy.fromfile(markers, dtype=numpy.int32).reshape(-1, 6)
loop = ctypes.CDLL(direct_loop).tesmora_direct_loop
rows, p, seconds = ctypes.c_int32(len(counts)), numpy.empty(len(counts)), ctypes.c_double()
group1 = numpy.ascontiguousarray(counts[:, :3])
def package(threads, function=tesmora.p_values, data=counts, **options):
    start = time.perf_counter()
    function(data, threads=threads, **options)
    return time.perf_counter() - start
def python_threads(n):
    # n Python threads, one native thread each, on 1/n of the rows: faster
    # than one only if the calls let go of the interpreter lock.
    parts = numpy.array_split(counts, n)
    workers = [threading.Thread(target=tesmora.p_values, args=(part, 1)) for part in parts]
    start = time.perf_counter()
    for w in workers: w.start()
    for w in workers: w.join()
    return time.perf_counter() - start
best = [float("inf")] * 9
for _ in range(passes):
    loop(counts.ctypes.data_as(ctypes.c_void_p), ctypes.byref(rows), p.ctypes.data_as(ctypes.c_void_p),
         ctypes.byref(seconds))
    times = (seconds.value, package(1), package(4), python_threads(4),
             package(1, midp=True), package(1, log10=True), package(1, midp=True, log10=True),
             package(1, tesmora.hwe_p_values, group1),
             package(1, tesmora.hwe_p_values, group1, midp=True))
    best = [min(b, t) for b, t in zip(best, times)]
print(" ".join("%.6f" % t for t in best))' "$markers" "$direct_loop" "$passes")

awk -v rm="$r_midp" -v rl="$r_log10" -v rb="$r_both" -v rh="$r_hwe" -v rhm="$r_hwe_midp" \
    -v pm="$py_midp" -v pl="$py_log10" -v pb="$py_both" -v ph="$py_hwe" -v phm="$py_hwe_midp" \
    -v cr="$c_r" -v r="$r" -v r4="$r4" -v cp="$c_py" -v p1="$py1" -v p4="$py4" -v pt4="$pyt4" 'BEGIN {
  printf "\n1,000,000 markers, N = 1,000 (fastest of '"$passes"' passes each)\n"
  printf "%-34s %9s %11s\n", "", "seconds", "vs C loop"
  printf "%-34s %9.3f %11s\n", "C loop, in the R process", cr, ""
  printf "%-34s %9.3f %11.3f\n", "R tesmora_test, 1 thread", r, r / cr
  printf "%-34s %9.3f %11.3f\n", "R tesmora_test, 4 threads", r4, r4 / cr
  printf "%-34s %9.3f %11s\n", "C loop, in the Python process", cp, ""
  printf "%-34s %9.3f %11.3f\n", "Python p_values, 1 thread", p1, p1 / cp
  printf "%-34s %9.3f %11.3f\n", "Python p_values, 4 threads", p4, p4 / cp
  printf "%-34s %9.3f %11.3f\n", "4 Python threads, 1/4 each", pt4, pt4 / cp
  printf "\nthe same markers, 1 thread, over the plain call (fastest of '"$passes"' passes each)\n"
  printf "%-34s %9s %9s %9s %9s\n", "", "R s", "over", "Python s", "over"
  printf "%-34s %9.3f %9s %9.3f %9s\n", "plain p-value", r, "", p1, ""
  printf "%-34s %9.3f %9.3f %9.3f %9.3f\n", "midp", rm, rm / r, pm, pm / p1
  printf "%-34s %9.3f %9.3f %9.3f %9.3f\n", "log10", rl, rl / r, pl, pl / p1
  printf "%-34s %9.3f %9.3f %9.3f %9.3f\n", "midp and log10", rb, rb / r, pb, pb / p1
  printf "%-34s %9.3f %9.3f %9.3f %9.3f\n", "Hardy-Weinberg, group 1", rh, rh / r, ph, ph / p1
  printf "%-34s %9.3f %9.3f %9.3f %9.3f\n", "Hardy-Weinberg mid-p, group 1", rhm, rhm / r, phm, phm / p1
  printf "R on 4 threads: %.2fx as fast as on 1\n", r / r4
  printf "Python on 4 threads: %.2fx as fast as on 1\n", p1 / p4
  ok = r <= 1.1 * cr && p1 <= 1.1 * cp && r >= 3 * r4 && p1 >= 3 * p4
  print ok ? "targets met: both packages within 10% of the C loop, and at least 3x on 4 threads" \
           : "TARGETS MISSED"
  exit !ok
}'
