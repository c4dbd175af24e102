# The library's core as every build compiles it: the sources of this
# directory and the compiler flags and definitions its results rest on.  CMake
# (cmake/TesmoraCore.cmake), the Python package's setup.py and the R package's
# Makevars all read this file, so a source or a flag is added here once.
#
# -ffp-contract=off: no fused multiply-adds, so every platform rounds each
# product and sum alike and every build gives the same bits.  No exceptions
# or RTTI: the core is plain procedural code behind a C boundary.
TESMORA_CORE_SOURCES = log_factorial.cpp p_value.cpp \
  small_sample_sum.cpp row_tail_sum.cpp saddle_point.cpp binomial_table.cpp line_mass.cpp build_once.cpp \
  hardy_weinberg.cpp strata_test.cpp strata_far_tail.cpp count_recurrence.cpp exports.cpp
TESMORA_CORE_FLAGS = -fno-exceptions -fno-rtti -ffp-contract=off
TESMORA_CORE_DEFINES = -DTESMORA_BUILDING_LIBRARY
