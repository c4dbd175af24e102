#!/bin/sh
# Runs a Windows program under Wine in the build tree's own prefix, quietly
# and without a display.
# usage: wine-run.sh WINE64 PREFIX PROGRAM [ARG...]
#
# The prefix is created on first use (several seconds); the tests create it
# once, up front, with `wine-run.sh WINE64 PREFIX wineboot --init`.  Gecko and
# Mono are left out so that nothing offers to install them.
set -eu
wine=${1:?usage: wine-run.sh WINE64 PREFIX PROGRAM [ARG...]}
prefix=${2:?usage: wine-run.sh WINE64 PREFIX PROGRAM [ARG...]}
shift 2
export WINEPREFIX="$prefix"
export WINEDEBUG=-all,err+module  # quiet, but say when a DLL cannot be loaded
export WINEDLLOVERRIDES="mscoree=;mshtml="
unset DISPLAY WAYLAND_DISPLAY
exec "$wine" "$@"
