#!/bin/sh
# Checks a Windows module's boundary from its PE tables (objdump -p): the
# export table holds exactly the given names (none for a program), undecorated
# and each with its own entry, and the module imports only Windows system DLLs
# (KERNEL32 and the C runtime), never MinGW's libstdc++, libgcc or winpthread.
set -eu
objdump=${1:?usage: check-pe.sh OBJDUMP MODULE [EXPORT...]}
module=${2:?usage: check-pe.sh OBJDUMP MODULE [EXPORT...]}
shift 2
status=0

tables=$("$objdump" -p "$module")

exports=$(printf '%s\n' "$tables" |
  awk '/^\[Ordinal\/Name Pointer\] Table/ { on = 1; next } on && NF == 0 { on = 0 } on { print $NF }' |
  sort)
addresses=$(printf '%s\n' "$tables" |
  awk '/^Export Address Table -- Ordinal Base/ { on = 1; next } on && NF == 0 { on = 0 } on && /\+base\[/ { n++ } END { print n + 0 }')
expected=$(for name in "$@"; do echo "$name"; done | sort)
echo "exports of $(basename "$module"):"
printf '%s\n' "$exports" | sed '/^$/d; s/^/  /'
if [ "$exports" != "$expected" ]; then
  echo "FAIL: the export table must hold exactly: $*" >&2
  status=1
fi
if [ "$addresses" -ne "$#" ]; then
  echo "FAIL: $addresses entries in the export address table, expected $# (an export by ordinal only?)" >&2
  status=1
fi

imports=$(printf '%s\n' "$tables" | sed -n 's/^[[:space:]]*DLL Name: //p')
echo "imports of $(basename "$module"):"
printf '%s\n' "$imports" | sed '/^$/d; s/^/  /'
[ -n "$imports" ] || { echo "FAIL: no import table found" >&2; status=1; }
for dll in $imports; do
  case $(printf '%s' "$dll" | tr '[:upper:]' '[:lower:]') in
    kernel32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-crt-*.dll) ;;
    *) echo "FAIL: $(basename "$module") imports $dll, which is not a Windows system DLL" >&2; status=1 ;;
  esac
done

[ $status -eq 0 ] && echo "$(basename "$module"): boundary OK"
exit $status
