# Warnings are errors for the project's own code.
function(tesmora_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()
