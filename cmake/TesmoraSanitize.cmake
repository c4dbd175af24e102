# Sanitizer builds: TESMORA_SANITIZE holds a -fsanitize= list (for instance
# "address,undefined" or "thread") applied to every target, the library, the
# tests and the examples alike.  Any finding stops the program: UBSan does not
# recover, so a report fails the test that caused it.
set(TESMORA_SANITIZE "" CACHE STRING "Sanitizers for every target (-fsanitize= list; empty for none)")
if(TESMORA_SANITIZE)
  add_compile_options(-fsanitize=${TESMORA_SANITIZE} -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=${TESMORA_SANITIZE})
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # clang's check of calls through function pointers gives every function
    # C++ type information, which would tie the module to the C++ runtime.
    # The library makes no such calls, and calls into it cannot be checked.
    add_compile_options(-fno-sanitize=function)
    # Sanitized links lose the distribution's default --as-needed; without it
    # every C++ runtime library CMake names would become a dependency of the
    # C-linked module.
    add_link_options(-Wl,--as-needed)
    # The test oracles' quadruple precision comes from libquadmath, whose
    # header GCC keeps in its own include directory.  clang compiles it but
    # does not look there; the directory goes after every other, so nothing
    # else is taken from it.
    include(CheckIncludeFileCXX)
    check_include_file_cxx(quadmath.h TESMORA_HAVE_QUADMATH_H)
    if(NOT TESMORA_HAVE_QUADMATH_H)
      execute_process(COMMAND gcc -print-file-name=include
                      OUTPUT_VARIABLE gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE
                      ERROR_QUIET)
      if(gcc_include AND EXISTS "${gcc_include}/quadmath.h")
        add_compile_options(-idirafter ${gcc_include})
      endif()
    endif()
  endif()
endif()
