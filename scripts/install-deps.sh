#!/usr/bin/env bash
# Installs, from Debian's packages, what building and testing need.
#   scripts/install-deps.sh build   compiler, CMake and htslib: the library and tesmora-scan
#   scripts/install-deps.sh test    everything the whole test suite uses
# Runs apt-get as root, through sudo when not root.
set -euo pipefail
profile=${1:-test}

build=(cmake ninja-build g++ gcc make binutils
       libhts-dev libdeflate-dev                      # tesmora-scan's VCF/BCF input
       libzstd-dev libsqlite3-dev)                    # ... and BGEN input, its .bgi index
test=(
  libgtest-dev libbenchmark-dev libgmp-dev          # unit tests, oracles, benchmarks
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64    # tesmora.dll
  wine wine64                                       # ... and its tests
  r-base-core python3 pkgconf                       # real hosts, installed package
  r-base-dev r-cran-testthat                        # the R package: INSTALL, check, tests
  python3-dev python3-venv python3-pip python3-setuptools python3-wheel  # the Python package
  python3-numpy python3-pandas python3-pytest       # ... and its tests
  python3-matplotlib r-cran-qqman                   # tesmora-plot, and qqman for the README's R recipe
  clang libclang-rt-14-dev llvm valgrind            # sanitizers, fuzzing, leak checks
  plink1.9 bcftools tabix snakemake                 # tesmora-scan against real tools
  plink2 python3-scipy                              # plink2 --hardy beside the HWE test; scripts/calibration.py
  xz-utils bzip2 zstd                               # ... and files it must refuse
  time                                              # GNU time: the scan's peak memory
  slurm-wlm munge                                   # the workflow through a one-node SLURM cluster
)

case "$profile" in
  build) packages=("${build[@]}") ;;
  test) packages=("${build[@]}" "${test[@]}") ;;
  *) echo "usage: $0 build|test" >&2; exit 2 ;;
esac

as_root=()
if [ "$(id -u)" -ne 0 ]; then as_root=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update
"${as_root[@]}" apt-get install -y --no-install-recommends "${packages[@]}"
