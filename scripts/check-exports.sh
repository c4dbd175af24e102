#!/bin/sh
# Checks the built module's boundary: exactly its entry points are
# exported, and it needs nothing at run time beyond the C and math libraries.
set -eu
module=${1:?usage: check-exports.sh path/to/libtesmora.so}
status=0

exports=$(nm -D --defined-only "$module" | awk '{print $3}' | grep -v -e '^_init$' -e '^_fini$' | sort)
expected=$(printf '%s\n' approximatePearsonAllelicExactTestOnGenotypicData init_table_of_log_factorial newtesmora tesmora_allele_test tesmora_allele_test_ex tesmora_hwe_test tesmora_instruction_set tesmora_strata_test | sort)
echo "exports:"; echo "$exports" | sed 's/^/  /'
if [ "$exports" != "$expected" ]; then
  echo "FAIL: the module must export exactly its entry points" >&2
  status=1
fi

needed=$(readelf -d "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort)
echo "needed:"; echo "$needed" | sed 's/^/  /'
for lib in $needed; do
  case "$lib" in
    libc.so.*|libm.so.*) ;;
    *) echo "FAIL: unexpected run-time dependency $lib" >&2; status=1 ;;
  esac
done

# C++ runtime symbols (mangled names, the ABI support library, unwinding)
# would tie hosts to libstdc++ and libgcc_s; glibc's own __cxa_finalize is fine.
cxx=$(nm -D --undefined-only "$module" | awk '{print $2}' | grep -E '^_Z|GLIBCXX|CXXABI|@GCC_|^_Unwind_' || true)
if [ -n "$cxx" ]; then
  echo "FAIL: the module references the C++ runtime:" >&2
  echo "$cxx" >&2
  status=1
fi

[ $status -eq 0 ] && echo "module boundary OK"
exit $status
