# The library's core, read from src/core.mk: its sources, flags and
# definitions, shared with the Python and R packages.
#
# Sets TESMORA_CORE_SOURCES (absolute paths), TESMORA_CORE_FLAGS and
# TESMORA_CORE_DEFINITIONS (without -D), and defines
#   tesmora_core_objects(NAME [DEFINITION ...])
# which makes an object library of the core, compiled with those flags and
# definitions plus the given ones, its headers public to whoever links it.
set(TESMORA_CORE_DIR ${PROJECT_SOURCE_DIR}/src)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TESMORA_CORE_DIR}/core.mk)
file(READ ${TESMORA_CORE_DIR}/core.mk core_mk)
string(REGEX REPLACE "\\\\\n" " " core_mk "${core_mk}")   # joined continuation lines
string(REGEX REPLACE "#[^\n]*" "" core_mk "${core_mk}")
foreach(variable SOURCES FLAGS DEFINES)
  if(NOT core_mk MATCHES "(^|\n)TESMORA_CORE_${variable} *= *([^\n]*)")
    message(FATAL_ERROR "src/core.mk lacks TESMORA_CORE_${variable}")
  endif()
  string(STRIP "${CMAKE_MATCH_2}" value)
  separate_arguments(value UNIX_COMMAND "${value}")
  set(core_${variable} ${value})
endforeach()

set(TESMORA_CORE_SOURCES ${core_SOURCES})
list(TRANSFORM TESMORA_CORE_SOURCES PREPEND ${TESMORA_CORE_DIR}/)
set(TESMORA_CORE_FLAGS ${core_FLAGS})
set(TESMORA_CORE_DEFINITIONS ${core_DEFINES})
list(TRANSFORM TESMORA_CORE_DEFINITIONS REPLACE "^-D" "")
if(MSVC)
  # cl's spelling of the flags (as the Python package's setup.py gives
  # them): no RTTI; /fp:precise, under which Visual Studio 2022 fuses no
  # multiply and add.  /EHsc only declares that nothing the core calls throws.
  set(TESMORA_CORE_FLAGS /GR- /fp:precise /EHsc)
endif()

# The plain C++ forms of src/portability.h in place of the vector
# extensions and __int128, whatever the compiler: the build MSVC gets, made
# and tested with GCC or clang.
option(TESMORA_PORTABLE_ONLY "Build the core's portable forms only (no vector extensions, no __int128)" OFF)
if(TESMORA_PORTABLE_ONLY)
  list(APPEND TESMORA_CORE_DEFINITIONS TESMORA_PORTABLE_ONLY)
endif()
file(GLOB TESMORA_CORE_HEADERS CONFIGURE_DEPENDS ${TESMORA_CORE_DIR}/*.h)

function(tesmora_core_objects name)
  add_library(${name} OBJECT ${TESMORA_CORE_SOURCES})
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    $<BUILD_INTERFACE:${TESMORA_CORE_DIR}>)
  target_compile_definitions(${name} PUBLIC ${TESMORA_CORE_DEFINITIONS} ${ARGN})
  target_compile_options(${name} PRIVATE ${TESMORA_CORE_FLAGS})
  set_target_properties(${name} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  tesmora_warnings(${name})
endfunction()
