// The p-value of a larger sample, summed where the probability is.
#ifndef TESMORA_LARGE_SAMPLE_SUM_H
#define TESMORA_LARGE_SAMPLE_SUM_H

#include "margins.h"

namespace tesmora {

// For N up to the table's limit with some table strictly less extreme than
// the observed one.  Uses at most about 17 KiB of stack.
double large_sample_p(const Margins &m);

// x86 processors with AVX2 take a second build of the same summation, whose
// dot products run four tables to an instruction.  Its arithmetic is the
// portable build's, operation for operation (no fused multiply-adds), so the
// two agree to the bit; the caller checks for AVX2 first.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define TESMORA_AVX2_SUM 1
double large_sample_p_avx2(const Margins &m);
#else
#define TESMORA_AVX2_SUM 0
#endif

// The build for this processor.
inline double large_sample_p_here(const Margins &m) {
#if TESMORA_AVX2_SUM
  // libgcc reads the processor's features (and whether the system saves
  // AVX state) once, when the module loads.
  if (__builtin_cpu_supports("avx2")) return large_sample_p_avx2(m);
#endif
  return large_sample_p(m);
}

}  // namespace tesmora

#endif
