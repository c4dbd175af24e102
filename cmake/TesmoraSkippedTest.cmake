# A stand-in for a test whose tool is missing: it says so and is reported as
# skipped, or fails when CI=true, where every suite must run.
function(tesmora_skipped_test name reason)
  add_test(NAME ${name} COMMAND sh -c
    "echo \"SKIPPED: $1\"; if [ \"$CI\" = true ]; then echo \"FAIL: CI=true: $0 must run\" >&2; exit 1; fi; exit 77"
    ${name} "${reason}")
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
endfunction()
